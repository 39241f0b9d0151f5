import { describe, expect, it } from "vitest";
import { parseRoute } from "./route";

describe("parseRoute", () => {
  it.each([
    ["/", "", { role: "main" }],
    ["/index.html", "", { role: "main" }],
    [
      "/project-window",
      "?projectId=p%201&projectName=Notes%20%26%20more&projectPath=%2Fhome%2Fann&contextId=c1",
      { role: "notebook", projectId: "p 1", projectName: "Notes & more", projectPath: "/home/ann", contextId: "c1" },
    ],
    [
      "/project-window/",
      "?projectId=p&projectName=N&projectPath=%2Fx",
      { role: "notebook", projectId: "p", projectName: "N", projectPath: "/x", contextId: null },
    ],
    ["/preview", "?resourceId=%2Fa%2Fb.md&resourceType=file", { role: "preview", resourceId: "/a/b.md", resourceType: "file" }],
    ["/elsewhere", "", { role: "unknown", path: "/elsewhere" }],
  ])("%s%s", (path, search, expected) => {
    expect(parseRoute(path, search)).toEqual(expected);
  });
});
