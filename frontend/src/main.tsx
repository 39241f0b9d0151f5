// Entry of the page every window loads.
import { render } from "preact";
import { App } from "./app/App";
import { parseRoute } from "./app/route";
import { installShortcutHandler } from "./ui/keys";
import "./styles.css";

installShortcutHandler();
const root = document.getElementById("app")!;
render(<App route={parseRoute(location.pathname, location.search)} />, root);
// The time to first content is read by the benchmarks and the end-to-end tests.
requestAnimationFrame(() => performance.mark("tamsork-first-content"));
