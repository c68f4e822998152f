// Drives the real `ostrivel mcp` through the MCP SDK's Client and
// StdioClientTransport, against a fixture home in a temporary directory.
//
//   node client_test.cjs <sdk package dir> <ostrivel binary> <fixtures dir>
//
// The SDK is loaded from <sdk package dir>/node_modules, so one script serves
// every SDK version installed beside it. Nothing here reaches the network.

"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { createRequire } = require("node:module");

const [sdkDir, binary, fixtures] = process.argv.slice(2);
if (!sdkDir || !binary || !fixtures) {
  console.error("usage: node client_test.cjs <sdk package dir> <ostrivel binary> <fixtures dir>");
  process.exit(2);
}
const sdkRequire = createRequire(path.join(path.resolve(sdkDir), "package.json"));
const { Client } = sdkRequire("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = sdkRequire("@modelcontextprotocol/sdk/client/stdio.js");
const sdkVersion = JSON.parse(fs.readFileSync(
  path.join(path.resolve(sdkDir), "node_modules", "@modelcontextprotocol", "sdk", "package.json"),
  "utf8")).version;

const EXPECTED_TOOLS = [
  "kestrove_detect", "kestrove_export", "kestrove_scrub", "kestrove_import",
  "kestrove_verify", "kestrove_seal", "kestrove_bootstrap_github", "kestrove_synthesize",
  "kestrove_enrich", "kestrove_diff", "kestrove_review", "kestrove_sign",
  "kestrove_verify_sig", "kestrove_bootstrap_rss", "kestrove_bootstrap_hn", "kestrove_unseal",
];

const work = fs.mkdtempSync(path.join(os.tmpdir(), "ostrivel-mcp-node-"));
const home = path.join(work, "home");
fs.mkdirSync(home);
fs.cpSync(path.join(fixtures, "codex-home"), path.join(home, ".codex"), { recursive: true });

const results = [];
async function check(name, fn) {
  try {
    await fn();
    results.push([name, null]);
  } catch (err) {
    results.push([name, err]);
  }
}

// A successful call: structuredContent is an object, and the one text block
// holds the same value.
async function call(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.notEqual(r.isError, true, `${name} flagged an error`);
  assert.equal(typeof r.structuredContent, "object");
  assert.notEqual(r.structuredContent, null);
  assert.ok(!Array.isArray(r.structuredContent), `${name}: structuredContent is a list`);
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, "text");
  assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
  return r.structuredContent;
}

async function callError(client, name, args) {
  try {
    await client.callTool({ name, arguments: args });
  } catch (err) {
    return err;
  }
  assert.fail(`${name} succeeded where it should fail`);
}

async function main() {
  const transport = new StdioClientTransport({
    command: binary,
    args: ["mcp"],
    env: {
      HOME: home,
      PATH: process.env.PATH || "/usr/bin:/bin",
      KESTROVE_KEY_DIR: path.join(work, "keys"),
      KESTROVE_SIGNER: "node-test@example",
    },
    cwd: work,
    stderr: "pipe",
  });
  let stderr = "";
  const client = new Client({ name: "ostrivel-node-test", version: "1.0.0" });
  await client.connect(transport);
  if (transport.stderr) transport.stderr.on("data", (d) => { stderr += d; });

  await check("initialize", async () => {
    const info = client.getServerVersion();
    assert.equal(info.name, "kestrove");
    assert.equal(info.version, "0.3");
    assert.deepEqual(client.getServerCapabilities().tools, { listChanged: false });
    assert.match(client.getInstructions(), /kestrove_detect/);
  });

  await check("tools/list", async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), EXPECTED_TOOLS);
    for (const t of tools) assert.equal(t.inputSchema.type, "object");
  });

  await check("ping", async () => {
    assert.deepEqual(await client.ping(), {});
  });

  let exported;
  await check("detect and export", async () => {
    const found = await call(client, "kestrove_detect", {});
    assert.deepEqual(found.harnesses.map((h) => h.tool), ["codex"]);
    assert.equal(found.harnesses[0].root, path.join(home, ".codex"));
    assert.match(found.harnesses[0].summary, /^codex: CLAUDE\/AGENTS=1, /);
    exported = await call(client, "kestrove_export", { tool: "codex" });
    assert.equal(exported.source.tool, "codex");
    assert.ok(exported.memories.length > 0);
  });

  let scrubbed;
  await check("scrub", async () => {
    const r = await call(client, "kestrove_scrub", {
      bundle: exported, org: "Initech", blocklist: ["buildhost-7"],
    });
    assert.equal(r.report.findings, r.report.redactions + r.report.dropped);
    scrubbed = r.bundle;
  });

  await check("import then verify", async () => {
    const r = await call(client, "kestrove_import", {
      bundle: scrubbed, target: "claude-code", root: "~/imported/.claude",
    });
    const root = path.join(home, "imported", ".claude");
    assert.equal(r.imported_to, root);
    assert.equal(r.failed, 0);
    assert.ok(r.passed > 0);
    assert.ok(fs.existsSync(path.join(root, "kestrove-manifest.json")));
    const v = await call(client, "kestrove_verify", { root });
    assert.equal(v.Failed, 0);
    assert.equal(v.Passed, r.passed);
    // Strict by default: the same root has a manifest now, a foreign
    // non-empty root has none and is refused.
    const other = path.join(work, "foreign");
    fs.mkdirSync(other);
    fs.writeFileSync(path.join(other, "notes.txt"), "mine");
    const err = await callError(client, "kestrove_import", {
      bundle: scrubbed, target: "cursor", root: other,
    });
    assert.equal(err.code, -32000);
    assert.equal(fs.readFileSync(path.join(other, "notes.txt"), "utf8"), "mine");
  });

  await check("seal then unseal", async () => {
    const sealed = await call(client, "kestrove_seal", { bundle: scrubbed });
    assert.equal(sealed.passphrase.split("-").length, 7);
    const back = await call(client, "kestrove_unseal", {
      sealed_base64: sealed.sealed_base64, passphrase: sealed.passphrase,
    });
    assert.deepEqual(back.memories, scrubbed.memories);
    const wrong = await callError(client, "kestrove_unseal", {
      sealed_base64: sealed.sealed_base64, passphrase: "not-the-passphrase",
    });
    assert.equal(wrong.code, -32000);
    assert.match(wrong.message, /wrong passphrase or tampered blob/);
  });

  await check("sign then verify_sig", async () => {
    const signed = await call(client, "kestrove_sign", { bundle: scrubbed });
    assert.equal(signed.sig.signer_id, "node-test@example");
    const ok = await call(client, "kestrove_verify_sig", {
      bundle: signed.bundle, sig_json: signed.sig_json,
      pinned_public_key: signed.sig.public_key,
    });
    assert.equal(ok.valid, true);
    assert.equal(ok.error, "");
    const changed = JSON.parse(JSON.stringify(signed.bundle));
    changed.memories[0].body += " (edited)";
    const bad = await call(client, "kestrove_verify_sig", {
      bundle: changed, sig_json: signed.sig_json,
    });
    assert.equal(bad.valid, false);
    assert.notEqual(bad.error, "");
  });

  await check("diff", async () => {
    const same = await call(client, "kestrove_diff", { a: exported, b: exported });
    assert.equal(same.is_clean, true);
    const gone = await call(client, "kestrove_diff", { a: exported, b: {} });
    assert.equal(gone.is_clean, false);
    assert.equal(gone.result.MemoriesRemoved, exported.memories.length);
  });

  await check("review", async () => {
    const r = await call(client, "kestrove_review", { bundle: exported });
    assert.equal(r.threshold, 0);
    assert.equal(r.bundle.memories.length, exported.memories.length);
    assert.ok(r.flagged === null || Array.isArray(r.flagged));
  });

  await check("error paths", async () => {
    const unknown = await callError(client, "kestrove_nope", {});
    assert.equal(unknown.code, -32602);
    assert.match(unknown.message, /unknown tool: kestrove_nope/);
    const badArgs = await callError(client, "kestrove_seal", { bundle: {}, words: "seven" });
    assert.equal(badArgs.code, -32000);
    const policy = await callError(client, "kestrove_import", {
      bundle: {}, target: "codex", root: path.join(work, "p"), policy: "yolo",
    });
    assert.equal(policy.code, -32000);
    assert.match(policy.message, /unknown policy "yolo"/);
    assert.ok(!fs.existsSync(path.join(work, "p")));
    const missing = await callError(client, "kestrove_synthesize", { bundle: {} });
    assert.match(missing.message, /api_key is required/);
  });

  await client.close();
  assert.equal(stderr, "");

  let failed = 0;
  for (const [name, err] of results) {
    if (err) {
      failed++;
      console.log(`not ok - ${name} (sdk ${sdkVersion})\n  ${String(err.stack || err).split("\n").join("\n  ")}`);
    } else {
      console.log(`ok - ${name} (sdk ${sdkVersion})`);
    }
  }
  if (failed === 0) fs.rmSync(work, { recursive: true, force: true });
  else console.log(`left ${work}`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
