// The one page every window loads. The window's route says what it shows; everything native
// goes through the bridge the shell puts at window.tamsork before this script runs.

const DATABASE_CHANGED = "tamsork-database-changed";

const byId = (id) => document.getElementById(id);

function setText(id, value) {
  byId(id).textContent = value ?? "";
}

// "/project-window/" is answered with this page as well, so one trailing slash is ignored.
function routePath(pathname) {
  return pathname.length > 1 && pathname.endsWith("/") ? pathname.slice(0, -1) : pathname;
}

function windowRole(pathname) {
  switch (routePath(pathname)) {
    case "/":
    case "/index.html":
      return "main";
    case "/project-window":
      return "notebook";
    case "/preview":
      return "preview";
    default:
      return null;
  }
}

function showRoute() {
  const role = windowRole(location.pathname);
  const query = new URLSearchParams(location.search);
  if (role === null) {
    setText("role", "unknown");
    return `Unknown window route: ${location.pathname}`;
  }
  setText("role", role);
  if (role === "notebook") {
    setText("project-name", query.get("projectName"));
    setText("project-path", query.get("projectPath"));
    setText("context-id", query.get("contextId") ?? "none");
    byId("notebook").hidden = false;
  } else if (role === "preview") {
    setText("resource-id", query.get("resourceId"));
    setText("resource-type", query.get("resourceType"));
    byId("preview").hidden = false;
  }
  return null;
}

function errorText(error) {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : JSON.stringify(error);
}

function showError(error) {
  setText("error", errorText(error));
}

// Set once from the route; a good refresh clears other errors but not this one.
let routeError = null;
let reloads = 0;
let databaseEvents = 0;
let refreshing = false;
let refreshAgain = false;

async function refresh(bridge) {
  // Requests that arrive while one runs collapse into one more run, so the last answers shown
  // are never older than the last request.
  if (refreshing) {
    refreshAgain = true;
    return;
  }
  refreshing = true;
  try {
    do {
      refreshAgain = false;
      try {
        const [info, flags] = await Promise.all([
          bridge.invoke("get_app_info", {}),
          bridge.invoke("get_feature_flags", {}),
        ]);
        setText("app-name", info?.name);
        setText("app-version", info?.version);
        setText("app-platform", info?.platform);
        setText("flags", JSON.stringify(flags));
        reloads += 1;
        setText("reloads", String(reloads));
        setText("error", routeError ?? "");
      } catch (error) {
        showError(error);
      }
    } while (refreshAgain);
  } finally {
    refreshing = false;
  }
}

function start() {
  routeError = showRoute();
  const bridge = window.tamsork;
  if (!bridge || typeof bridge.invoke !== "function" || typeof bridge.listen !== "function") {
    setText("error", "The Tamsork app is not connected: this page only works inside its window.");
    return;
  }

  const onDatabaseChanged = () => {
    databaseEvents += 1;
    setText("db-events", String(databaseEvents));
    refresh(bridge);
  };
  Promise.resolve()
    .then(() => bridge.listen(DATABASE_CHANGED, onDatabaseChanged))
    .catch(showError);

  window.addEventListener("focus", () => refresh(bridge));
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") refresh(bridge);
  });

  if (routeError) setText("error", routeError);
  refresh(bridge);
}

start();
