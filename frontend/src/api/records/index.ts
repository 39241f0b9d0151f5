// The record types that commands take as arguments, by the area that owns them.
export * from "./lists";
export * from "./files";
export * from "./agent";
export * from "./notebooks";
