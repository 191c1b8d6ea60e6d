// The window at its smallest in French.
import { describeLanguagesAtMinimumSize } from "./lib/languages_walk.mjs";

describeLanguagesAtMinimumSize(["fr"]);
