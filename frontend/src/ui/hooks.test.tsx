import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { call, events } from "../bridge";
import type { ContextName } from "../generated/replies";
import { installFakeBridge, settle } from "../testing/fakeBridge";
import { useLoad } from "./hooks";

function Names(props: { id: string }) {
  const { data, error } = useLoad(() => call("db_get_project_context_names", { projectId: props.id }), [props.id]);
  return (
    <div>
      <p id="names">{data?.map((context) => context.name).join(",") ?? ""}</p>
      <p id="error">{error ?? ""}</p>
    </div>
  );
}

const text = (id: string) => document.getElementById(id)?.textContent;

describe("useLoad", () => {
  afterEach(() => render(null, document.body));

  it("reloads on the database-changed event and keeps the data shown while it does", async () => {
    const bridge = installFakeBridge();
    const named = (...list: string[]): ContextName[] => list.map((name) => ({ id: name, name }));
    let names = named("a");
    bridge.on("db_get_project_context_names", () => names);
    render(<Names id="nb" />, document.body);
    await settle();
    expect(text("names")).toBe("a");

    let release!: () => void;
    bridge.on("db_get_project_context_names", () => new Promise<ContextName[]>((resolve) => (release = () => resolve(names))));
    names = named("a", "b");
    bridge.emit(events.databaseChanged);
    await settle();
    expect(text("names")).toBe("a");
    release();
    await settle();
    expect(text("names")).toBe("a,b");
  });

  it("drops an answer that arrives after a newer one", async () => {
    const bridge = installFakeBridge();
    const pending: ((value: ContextName[]) => void)[] = [];
    bridge.on("db_get_project_context_names", () => new Promise<ContextName[]>((resolve) => pending.push(resolve)));
    render(<Names id="nb" />, document.body);
    await settle();
    bridge.emit(events.databaseChanged);
    await settle();
    expect(pending.length).toBe(2);
    pending[1]!([{ id: "c1", name: "new" }]);
    await settle();
    pending[0]!([{ id: "c1", name: "old" }]);
    await settle();
    expect(text("names")).toBe("new");
  });

  it("shows the command's error text and stops listening when gone", async () => {
    const bridge = installFakeBridge();
    bridge.on("db_get_project_context_names", () => Promise.reject("Failed to list contexts: disk I/O error"));
    render(<Names id="nb" />, document.body);
    await settle();
    expect(text("error")).toBe("Failed to list contexts: disk I/O error");
    expect(bridge.listenerCount(events.databaseChanged)).toBe(1);
    render(null, document.body);
    expect(bridge.listenerCount(events.databaseChanged)).toBe(0);
  });
});
