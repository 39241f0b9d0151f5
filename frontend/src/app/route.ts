// Which window this page is, from its route: "/" a main window, "/project-window?…" a notebook
// window, "/preview?…" a preview window.

export type WindowRoute =
  | { role: "main" }
  | { role: "notebook"; projectId: string; projectName: string; projectPath: string; contextId: string | null }
  | { role: "preview"; resourceId: string; resourceType: string }
  | { role: "unknown"; path: string };

// "/project-window/" is answered with this page as well, so one trailing slash is ignored.
function routePath(pathname: string): string {
  return pathname.length > 1 && pathname.endsWith("/") ? pathname.slice(0, -1) : pathname;
}

export function parseRoute(pathname: string, search: string): WindowRoute {
  const query = new URLSearchParams(search);
  switch (routePath(pathname)) {
    case "/":
    case "/index.html":
      return { role: "main" };
    case "/project-window":
      return {
        role: "notebook",
        projectId: query.get("projectId") ?? "",
        projectName: query.get("projectName") ?? "",
        projectPath: query.get("projectPath") ?? "",
        contextId: query.get("contextId"),
      };
    case "/preview":
      return {
        role: "preview",
        resourceId: query.get("resourceId") ?? "",
        resourceType: query.get("resourceType") ?? "",
      };
    default:
      return { role: "unknown", path: pathname };
  }
}
