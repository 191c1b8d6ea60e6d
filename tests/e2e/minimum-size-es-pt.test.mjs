// The window at its smallest in Spanish and Portuguese.
import { describeLanguagesAtMinimumSize } from "./lib/languages_walk.mjs";

describeLanguagesAtMinimumSize(["es", "pt"]);
