// The window at its smallest in English.
import { describeLanguagesAtMinimumSize } from "./lib/languages_walk.mjs";

describeLanguagesAtMinimumSize(["en"]);
