// The conversation with an agent, built from the streamed events in the order they arrive.
import type {
  AgentErrorEvent,
  ContentItem,
  PermissionOption,
  PermissionRequestEvent,
  TextChunkEvent,
  ToolCallEvent,
} from "./api";

export type TranscriptItem =
  | { kind: "user"; key: string; text: string; images: string[] }
  | { kind: "message"; key: string; text: string }
  | { kind: "thought"; key: string; text: string }
  | { kind: "tool"; key: string; toolCallId: string; title: string; status: string; content: ContentItem[] | null }
  | {
      kind: "permission";
      key: string;
      requestId: string;
      sessionId: string;
      title: string;
      options: PermissionOption[];
      answer: string | null;
    }
  | { kind: "error"; key: string; text: string }
  | { kind: "stop"; key: string; text: string };

let counter = 0;
export const itemKey = (prefix: string) => `${prefix}-${++counter}`;

/** Appends a text chunk, continuing the last item when it is of the same kind. */
export function addChunk(items: TranscriptItem[], kind: "message" | "thought", event: TextChunkEvent): TranscriptItem[] {
  const last = items[items.length - 1];
  if (last && last.kind === kind) {
    return [...items.slice(0, -1), { ...last, text: last.text + event.text }];
  }
  return [...items, { kind, key: itemKey(kind), text: event.text }];
}

/** A tool call, or an update of one already shown (its first title stays). */
export function addToolCall(items: TranscriptItem[], event: ToolCallEvent, update: boolean): TranscriptItem[] {
  const index = items.findIndex((i) => i.kind === "tool" && i.toolCallId === event.tool_call_id);
  if (index >= 0) {
    const found = items[index] as Extract<TranscriptItem, { kind: "tool" }>;
    const next: TranscriptItem = {
      ...found,
      title: update ? found.title : event.title,
      status: event.status,
      content: event.content ?? found.content,
    };
    return [...items.slice(0, index), next, ...items.slice(index + 1)];
  }
  return [
    ...items,
    { kind: "tool", key: itemKey("tool"), toolCallId: event.tool_call_id, title: event.title, status: event.status, content: event.content },
  ];
}

export function addPermission(items: TranscriptItem[], event: PermissionRequestEvent): TranscriptItem[] {
  return [
    ...items,
    {
      kind: "permission",
      key: itemKey("permission"),
      requestId: event.request_id,
      sessionId: event.session_id,
      title: event.title,
      options: event.options,
      answer: null,
    },
  ];
}

export function answerPermission(items: TranscriptItem[], requestId: string, optionLabel: string): TranscriptItem[] {
  return items.map((i) => (i.kind === "permission" && i.requestId === requestId ? { ...i, answer: optionLabel } : i));
}

/** A cancel answers every question of the session that still waits; none can be answered later. */
export function cancelPermissions(items: TranscriptItem[], sessionId: string): TranscriptItem[] {
  return items.map((i) => (i.kind === "permission" && i.sessionId === sessionId && i.answer === null ? { ...i, answer: "Cancelled" } : i));
}

export function addError(items: TranscriptItem[], event: AgentErrorEvent | { message: string; error_type?: string }): TranscriptItem[] {
  const text = event.error_type ? `${event.message} (${event.error_type.replace(/_/g, " ")})` : event.message;
  return [...items, { kind: "error", key: itemKey("error"), text }];
}
