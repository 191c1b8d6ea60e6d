// The window at its smallest in Italian and Swedish.
import { describeLanguagesAtMinimumSize } from "./lib/languages_walk.mjs";

describeLanguagesAtMinimumSize(["it", "sv"]);
