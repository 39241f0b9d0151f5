#!/usr/bin/env node
// A coding agent written only with the protocol's official SDK, for the agent client's tests.
// It has no model: what it does is chosen by the words of the prompt's last text block.
//
//   tools       a tool call, then its update whose content is a wrapped text and an image
//   permission  a tool call and a permission request; the chosen option is echoed
//   wait        a permission request that is never answered except by a cancel
//   (always)    every image block received is echoed as "image <mimeType> <bytes>" and every
//               resource link as "link <uri> <name>"; a plan update is sent as well
import * as acp from "@agentclientprotocol/sdk";
import { Readable, Writable } from "node:stream";

const sessions = new Map();
const update = (cx, sessionId, body) =>
  cx.notify(acp.methods.client.session.update, { sessionId, update: body });
const say = (cx, sessionId, text) =>
  update(cx, sessionId, { sessionUpdate: "agent_message_chunk", content: { type: "text", text } });

async function prompt(params, cx) {
  const session = sessions.get(params.sessionId);
  if (!session) throw new Error(`Session ${params.sessionId} not found`);
  const { sessionId } = params;
  const texts = params.prompt.filter((b) => b.type === "text").map((b) => b.text);
  const words = (texts.at(-1) ?? "").split(/\s+/);
  session.cancelled = false;

  await update(cx, sessionId, {
    sessionUpdate: "agent_thought_chunk",
    content: { type: "text", text: `blocks ${params.prompt.length}` },
  });
  await update(cx, sessionId, {
    sessionUpdate: "plan",
    entries: [{ content: "look", priority: "high", status: "pending" }],
  });
  for (const block of params.prompt) {
    if (block.type === "image") {
      await say(cx, sessionId, `image ${block.mimeType} ${Buffer.from(block.data, "base64").length}`);
    } else if (block.type === "resource_link") {
      await say(cx, sessionId, `link ${block.uri} ${block.name}`);
    }
  }
  if (words.includes("tools")) {
    await update(cx, sessionId, {
      sessionUpdate: "tool_call",
      toolCallId: "read-1",
      title: "Reading README.md",
      kind: "read",
      status: "pending",
    });
    await update(cx, sessionId, {
      sessionUpdate: "tool_call_update",
      toolCallId: "read-1",
      status: "completed",
      content: [
        { type: "content", content: { type: "text", text: "# Readme" } },
        { type: "content", content: { type: "image", data: "iVBORw0K", mimeType: "image/png" } },
      ],
    });
  }
  if (words.includes("permission") || words.includes("wait")) {
    await update(cx, sessionId, {
      sessionUpdate: "tool_call",
      toolCallId: "edit-1",
      title: "Editing config.json",
      kind: "edit",
      status: "pending",
    });
    const answer = await cx.request(acp.methods.client.session.requestPermission, {
      sessionId,
      toolCall: { toolCallId: "edit-1", title: "Editing config.json" },
      options: [
        { kind: "allow_once", name: "Allow", optionId: "allow" },
        { kind: "reject_once", name: "Reject", optionId: "reject" },
      ],
    });
    if (answer.outcome.outcome === "cancelled") return { stopReason: "cancelled" };
    await update(cx, sessionId, {
      sessionUpdate: "tool_call_update",
      toolCallId: "edit-1",
      status: answer.outcome.optionId === "allow" ? "completed" : "failed",
    });
    await say(cx, sessionId, `chose ${answer.outcome.optionId}`);
  }
  if (session.cancelled) return { stopReason: "cancelled" };
  await say(cx, sessionId, "done");
  return { stopReason: "end_turn" };
}

const connection = acp
  .agent({ name: "sdk-test-agent" })
  .onRequest(acp.methods.agent.initialize, () => ({
    protocolVersion: acp.PROTOCOL_VERSION,
    agentCapabilities: { loadSession: false, promptCapabilities: { image: true } },
    agentInfo: { name: "sdk-test-agent", version: "2.12.1" },
    authMethods: [{ id: "api-key", name: "API key", description: "A key from the settings" }],
  }))
  .onRequest(acp.methods.agent.session.new, (ctx) => {
    const sessionId = `sdk-${sessions.size + 1}`;
    sessions.set(sessionId, { cwd: ctx.params.cwd, cancelled: false });
    // Sent once the answer is out, as real agents do.
    setTimeout(() => {
      update(connection.client, sessionId, {
        sessionUpdate: "available_commands_update",
        availableCommands: [
          { name: "review", description: "Review the changes" },
          { name: "cwd", description: ctx.params.cwd },
        ],
      }).catch((e) => console.error(e));
    }, 50);
    return {
      sessionId,
      modes: {
        currentModeId: "ask",
        availableModes: [
          { id: "ask", name: "Ask" },
          { id: "code", name: "Code" },
        ],
      },
    };
  })
  .onRequest(acp.methods.agent.session.prompt, (ctx) => prompt(ctx.params, ctx.client))
  .onNotification(acp.methods.agent.session.cancel, (ctx) => {
    const session = sessions.get(ctx.params.sessionId);
    if (session) session.cancelled = true;
  })
  .connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
