// The record types that commands take as arguments, by the area that owns them.
export * from "./lists";
export * from "./files";
export * from "./agent";
export * from "./notebooks";
// The counts of a workspace file as the person confirmed them: the reply's record, sent back.
export type { WorkspaceCounts } from "../../generated/replies";
