// The Excalidraw editor mounted full-window, as its own documentation shows. Bundled at install time by
// scripts/setup-bench-apps.sh (esbuild, production build of React and of the app).
import React from "react";
import { createRoot } from "react-dom/client";
import { Excalidraw } from "@excalidraw/excalidraw";
import "@excalidraw/excalidraw/index.css";

createRoot(document.getElementById("root")).render(React.createElement(Excalidraw));
