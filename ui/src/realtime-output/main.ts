// Entry module of the Canvas Output page: an empty black stage until live frames arrive.
import "./realtime-output.css";
import { h, render } from "preact";
import "../bridge";

function Stage() {
  return h("main", { class: "output-stage", "data-testid": "output-stage", "aria-label": "Canvas Output" });
}

document.addEventListener("contextmenu", (event) => event.preventDefault());
const root = document.getElementById("root");
if (root) render(h(Stage, {}), root);
