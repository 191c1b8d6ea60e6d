// The conversion planning in one import: catalogue, maths, settings, decisions, argument
// builder and result planner.

export * from "./catalogue";
export * from "./maths";
export * from "./settings";
export * from "./decision";
export * from "./args";
export * from "./planner";
export type * from "./types";
