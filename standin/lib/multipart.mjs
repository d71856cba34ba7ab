// What a multipart/form-data body holds, part by part, for the request log and the upload echo:
// name, file name, content type, size and SHA-256 of the exact bytes. Parsing is Node's own (the
// same parser as Response.formData()).

import { createHash } from 'node:crypto';

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

export function isMultipart(contentType) {
  return typeof contentType === 'string' && /^multipart\/form-data\s*;/i.test(contentType);
}

/**
 * The parts of a multipart body in their order, or {error} when it does not parse. Text fields have
 * filename and contentType null (a form sends none for them).
 */
export async function describeMultipart(contentType, body) {
  let form;
  try {
    form = await new Response(body, { headers: { 'content-type': contentType } }).formData();
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
  const parts = [];
  for (const [name, value] of form.entries()) {
    if (typeof value === 'string') {
      const bytes = Buffer.from(value, 'utf8');
      parts.push({ name, filename: null, contentType: null, size: bytes.length, sha256: sha256(bytes), value });
    } else {
      const bytes = Buffer.from(await value.arrayBuffer());
      parts.push({ name, filename: value.name, contentType: value.type || null, size: bytes.length, sha256: sha256(bytes) });
    }
  }
  return { parts };
}
