// Typed wrappers of the coding-agent commands, and the payloads of the agent events.
import { call } from "../../bridge";
import type { PromptContent } from "../../api/records";
import type { AgentInitInfo, AgentSessionInfo, PromptResult } from "../../generated/replies";

export type { AgentInitInfo, AgentSessionInfo, PromptResult };

/** What the native side reads to start an agent program. */
export interface AgentLaunch {
  id: string;
  /** Shown to the user; the native side carries it unused. */
  displayName: string;
  /** The same name under the key the shared record type has. */
  name: string;
  command: string;
  args: string[];
  env: Record<string, string>;
  workingDirectory: string;
}

// Event payloads use snake_case keys.
export interface AgentStatusEvent {
  session_id: string;
  status: "ready" | "prompting" | "done" | "disconnected" | string;
}
export interface AgentErrorEvent {
  session_id: string;
  error_type: string;
  message: string;
}
export interface TextChunkEvent {
  session_id: string;
  text: string;
}
export interface ContentItem {
  type: string;
  text: string | null;
  url: string | null;
}
export interface ToolCallEvent {
  session_id: string;
  tool_call_id: string;
  title: string;
  status: "running" | "done" | "error" | string;
  content: ContentItem[] | null;
}
export interface AvailableCommand {
  name: string;
  description: string;
}
export interface CommandsUpdateEvent {
  session_id: string;
  commands: AvailableCommand[];
}
export interface PermissionOption {
  id: string;
  label: string;
  isDefault: boolean;
}
export interface PermissionRequestEvent {
  session_id: string;
  request_id: string;
  tool_call_id: string;
  title: string;
  options: PermissionOption[];
}

export const agentEvents = {
  status: "agent:status",
  error: "agent:error",
  messageChunk: "agent:message_chunk",
  thoughtChunk: "agent:thought_chunk",
  toolCall: "agent:tool_call",
  toolCallUpdate: "agent:tool_call_update",
  commandsUpdate: "agent:commands_update",
  permissionRequest: "agent:permission_request",
} as const;

export const initializeAgent = (config: AgentLaunch) => call("agent_initialize", { config });
export const newSession = (agentId: string, workingDirectory: string) =>
  call("agent_new_session", { agentId, workingDirectory });
export const sendPrompt = (sessionId: string, content: PromptContent[]) =>
  call("agent_send_prompt", { sessionId, content });
export const cancelPrompt = (sessionId: string) => call("agent_cancel", { sessionId });
export const disconnectAgent = (sessionId: string) => call("agent_disconnect", { sessionId });
export const respondPermission = (sessionId: string, requestId: string, optionId: string) =>
  call("agent_respond_permission", { sessionId, requestId, optionId });
export const setApiKey = (agentId: string, apiKey: string) => call("agent_set_api_key", { agentId, apiKey });
export const getApiKey = (agentId: string) => call("agent_get_api_key", { agentId });
export const deleteApiKey = (agentId: string) => call("agent_delete_api_key", { agentId });
