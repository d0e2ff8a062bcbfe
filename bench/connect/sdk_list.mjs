// The MCP SDK's own client listing the tools of a server, as one process: the comparison for
// `quorvel connect tools` (compare.mjs). Usage: node sdk_list.mjs stdio SERVER.js | http URL
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [kind, target] = process.argv.slice(2);
const transport = kind === "stdio"
  ? new StdioClientTransport({ command: process.execPath, args: [target, "stdio"], stderr: "ignore" })
  : new StreamableHTTPClientTransport(new URL(target));
const client = new Client({ name: "bench", version: "1.0.0" });
await client.connect(transport);
const tools = [];
let cursor;
do {
  const page = await client.listTools(cursor ? { cursor } : undefined);
  tools.push(...page.tools);
  cursor = page.nextCursor;
} while (cursor);
process.stdout.write(JSON.stringify(tools, null, 2) + "\n");
if (transport.terminateSession) await transport.terminateSession().catch(() => {});
await client.close();
