// The shell's page global, injected by the native side at document start into the top frame of our own
// pages. The native side replaces the quoted tokens below by JSON string literals before injecting: the
// key, the window's label, and the two names the application chose for the message handler and this global.
//
// The key authenticates this page's messages to the native bridge, so it lives only in this closure: it is
// never stored on an object the page can reach, and every built-in used on the way to the bridge is
// captured here, before any page script can replace it.
(function () {
  "use strict";

  const KEY = "@@KEY@@";
  const LABEL = "@@LABEL@@";
  const HANDLER = "@@HANDLER@@";
  const GLOBAL = "@@GLOBAL@@";

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toBase64 = window.btoa.bind(window);
  const nativeToBase64 = typeof Uint8Array.prototype.toBase64 === "function" ? Uint8Array.prototype.toBase64 : null;
  const fromCharCode = String.fromCharCode;
  const objectToString = Object.prototype.toString;
  const isView = ArrayBuffer.isView;
  const reportError = console.error.bind(console);

  let post = capturePost();

  function capturePost() {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[HANDLER];
    if (!handler || typeof handler.postMessage !== "function") return null;
    return handler.postMessage.bind(handler);
  }

  function errorText(error) {
    return String((error && error.message) || error);
  }

  function bytesOf(value) {
    if (objectToString.call(value) === "[object ArrayBuffer]") return new Uint8Array(value);
    if (isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }

  function base64(bytes) {
    if (nativeToBase64) return nativeToBase64.call(bytes);
    let binary = "";
    const chunk = 0x8000;
    for (let at = 0; at < bytes.length; at += chunk) {
      binary += fromCharCode.apply(null, bytes.subarray(at, at + chunk));
    }
    return toBase64(binary);
  }

  // The message is assembled as text so that no object holding the key is ever handed to page code
  // (a page-defined toJSON or getter would otherwise see it).
  function encode(cmd, args) {
    const head = '{"key":' + stringify(KEY) + ',"cmd":' + stringify(String(cmd));
    const bytes = bytesOf(args);
    // Base64 needs no escape in JSON; the native side takes this last field apart without its JSON reader.
    if (bytes) return head + ',"bytes":"' + base64(bytes) + '"}';
    const body = stringify(args === undefined ? {} : args);
    return head + ',"args":' + (body === undefined ? "null" : body) + "}";
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      let message;
      try {
        message = encode(cmd, args);
      } catch (error) {
        reject(errorText(error));
        return;
      }
      if (!post) post = capturePost();
      if (!post) {
        reject("the shell's message handler is not available");
        return;
      }
      let reply;
      try {
        reply = post(message);
      } catch (error) {
        reject(errorText(error));
        return;
      }
      Promise.resolve(reply).then(
        function (text) {
          // A text answer as it is (see the native side's text envelope): no JSON pass over it.
          if (typeof text === "string" && text.charCodeAt(0) === 0x27) {
            resolve(text.slice(1));
            return;
          }
          let envelope;
          try {
            envelope = typeof text === "string" ? parse(text) : text;
          } catch (error) {
            reject("invalid reply from the shell: " + errorText(error));
            return;
          }
          if (envelope && envelope.ok === true) resolve(envelope.value);
          else if (envelope && typeof envelope.error === "string") reject(envelope.error);
          else reject("invalid reply from the shell");
        },
        function (error) {
          reject(errorText(error));
        },
      );
    });
  }

  // event name -> Map(listener id -> handler)
  const listeners = new Map();
  let nextListenerId = 1;

  function dispatchEvent(msg) {
    if (!msg || typeof msg.event !== "string") return;
    const handlers = listeners.get(msg.event);
    if (!handlers) return;
    for (const [id, handler] of Array.from(handlers)) {
      // A handler may remove another one while this event is being delivered.
      if (handlers.get(id) !== handler) continue;
      try {
        handler({ event: msg.event, payload: msg.payload, id: id });
      } catch (error) {
        reportError("event handler for", msg.event, "failed:", error);
      }
    }
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen needs a handler function";
    const id = nextListenerId++;
    await invoke("plugin:event|listen", { event: event, id: id });
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Map();
      listeners.set(event, handlers);
    }
    handlers.set(id, handler);
    let removed = false;
    return function unlisten() {
      if (removed) return Promise.resolve();
      removed = true;
      // Local removal comes first and synchronously: no event reaches the handler once this returns.
      const current = listeners.get(event);
      if (current) {
        current.delete(id);
        if (current.size === 0) listeners.delete(event);
      }
      return invoke("plugin:event|unlisten", { event: event, id: id }).then(
        function () {},
        function () {},
      );
    };
  }

  // A document-level capturing listener, so it sees the press before any page handler can stop it.
  const noDragSelector = "button, a, input, textarea, select, [data-shell-no-drag]";
  function onMouseDown(e) {
    if (e.button !== 0 || e.ctrlKey || e.shiftKey || e.altKey || e.metaKey) return;
    const target = e.target;
    if (!target || typeof target.closest !== "function") return;
    if (!target.closest("[data-shell-drag-region]")) return;
    if (target.closest(noDragSelector)) return;
    e.preventDefault();
    invoke("plugin:window|start_dragging", {}).then(
      function () {},
      function () {},
    );
  }
  document.addEventListener("mousedown", onMouseDown, true);

  const internals = Object.freeze({
    invoke: invoke,
    listen: listen,
    dispatchEvent: dispatchEvent,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: LABEL }) }),
  });

  Object.defineProperty(window, GLOBAL, {
    value: internals,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
