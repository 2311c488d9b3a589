// Entry module of the editor page.
import "./styles/editor.css";
import { boot } from "./boot";

const root = document.getElementById("root");
if (root) void boot(root);
