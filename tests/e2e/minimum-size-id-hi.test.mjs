// The window at its smallest in Indonesian and Hindi.
import { describeLanguagesAtMinimumSize } from "./lib/languages_walk.mjs";

describeLanguagesAtMinimumSize(["id", "hi"]);
