import { render } from "preact";
import "./styles.css";
import { App } from "./screens/App";

render(<App />, document.getElementById("root")!);
