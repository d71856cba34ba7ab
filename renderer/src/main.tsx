import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { PlaceholderApp } from "./PlaceholderApp";
import "./index.css";

const root = document.getElementById("root");
if (!root) throw new Error("index.html has no #root element");

createRoot(root).render(
  <StrictMode>
    <PlaceholderApp />
  </StrictMode>,
);
