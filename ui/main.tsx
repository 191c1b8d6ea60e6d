import { render } from "preact";
import "./styles.css";
import "./i18n";
import { App } from "./screens/App";

render(<App />, document.getElementById("root")!);
