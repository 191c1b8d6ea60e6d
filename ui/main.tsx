import { render } from "preact";
import "./styles.css";

function App() {
  return <main class="p-4">Vantorel</main>;
}

render(<App />, document.getElementById("root")!);
