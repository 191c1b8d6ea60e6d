import { render } from "preact";
import "./styles.css";
import "./i18n";
import { App } from "./screens/App";
import { readKeptCopies } from "./shell/keptSettings";

// The kept settings come first: the first render already uses them.
void readKeptCopies().then((kept) => render(<App kept={kept} />, document.getElementById("root")!));
