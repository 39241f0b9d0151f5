// Records of the coding-agent client.

/** The page's description of an agent program. */
export interface AgentConfig {
  id: string;
  displayName: string;
  command: string;
  args: string[];
  env?: Record<string, string> | null;
  workingDirectory: string;
}

export type PromptContent = { type: "text"; text: string } | { type: "image_url"; url: string };
