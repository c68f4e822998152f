// A Claude Code home and a Codex home that hold no credential at all, only
// the code, prose and settings whose names or shapes look like one (token
// budgets, key helpers, environment lookups, references, harmless queries),
// run through each command that scrubs, shares or reports with the real
// binary. Nothing may be taken for a secret: no output gains a redaction
// placeholder, every script still parses, and a round trip through the hub
// or a Codex machine sync gives the other machine every value as written.
//
// `scrub` and `migrate --scrub-org` hand a setup to other people and keep
// two documented choices of their own: a settings key whose name holds
// token, key, secret, password or auth loses its value, and every literal
// MCP environment value is redacted. Those two places, and only those, are
// excused for those two commands.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::readFile;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::shell;
using ostrivel::testing::shellQuote;
using ostrivel::testing::TempDir;
using ostrivel::testing::writeFile;

struct HomeFile {
  std::string_view path;  // below the tool's root
  std::string_view text;
};

// ---------------------------------------------------------------------------
// The Claude Code home.

constexpr std::string_view kClaudeSettings = R"~({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "model": "sonnet",
  "includeCoAuthoredBy": false,
  "apiKeyHelper": "~/bin/anthropic-key.sh",
  "cleanupPeriodDays": 30,
  "env": {
    "MAX_THINKING_TOKENS": "16000",
    "LOG_LEVEL": "info",
    "MEMORY_FILE_PATH": "/home/dev/.claude/memory.json",
    "BASH_DEFAULT_TIMEOUT_MS": "120000"
  },
  "permissions": {
    "allow": [
      "Bash(npm run test:*)",
      "Bash(python3 -m py_compile:*)",
      "Bash(curl -s https://docs.example.com/search?q=retry+policy&page=2)",
      "WebFetch(domain:fonts.googleapis.com)",
      "Read(~/.config/gh/hosts.yml)"
    ],
    "deny": [
      "Read(./.env)",
      "Read(./secrets/**)",
      "Bash(git push --force:*)"
    ],
    "defaultMode": "acceptEdits"
  },
  "statusLine": {
    "type": "command",
    "command": "~/.claude/statusline.sh"
  },
  "mcpServers": {
    "docs": {
      "command": "npx",
      "args": ["-y", "@example/docs-mcp", "--max-tokens=8000", "-u", "https://example.com/mcp"],
      "env": {
        "LOG_LEVEL": "debug"
      }
    },
    "github": {
      "command": "docker",
      "args": ["run", "-i", "--rm", "-e", "GITHUB_TOKEN", "ghcr.io/example/github-mcp-server"],
      "env": {
        "GITHUB_TOKEN": "${GITHUB_TOKEN}"
      }
    },
    "memory": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-memory"],
      "env": {
        "MEMORY_FILE_PATH": "/home/dev/.claude/memory.json"
      }
    },
    "search": {
      "type": "http",
      "url": "https://example.com/mcp"
    }
  }
}
)~";

constexpr std::string_view kClaudeMd = R"~(# Working agreements

- Run `pytest -q` and `npm test` before every commit.
- The default model profile keeps `max_tokens: 4000`; raise it only for long reports.
- Typography tokens: font families, sizes and line heights live in `design/tokens.json`.
- Never write a key into a file: the client reads `ANTHROPIC_API_KEY` from the environment.
- The retry policy is documented at https://docs.example.com/search?q=retry+policy&page=2
- Pages load their fonts from
  <link href="https://fonts.googleapis.com/css2?family=Inter:wght@400;600&display=swap" rel="stylesheet">
- Cookies: `SESSION_COOKIE_SECURE = True` in every deployed settings module.
- The AWS guide's example pair is AKIAIOSFODNN7EXAMPLE and wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY.
)~";

constexpr std::string_view kApiReviewerAgent = R"~(---
name: api-reviewer
description: Reviews code that calls the model API for budgets, retries and key handling.
tools: Read, Grep, Glob
---

You review code that talks to the model API. Check that the key comes from the
environment and that every request sets a token budget:

```python
import os

from anthropic import Anthropic

client = Anthropic(api_key=os.environ["ANTHROPIC_API_KEY"])
reply = client.messages.create(
    model="claude-sonnet-4-5",
    max_tokens=4096,
    messages=[{"role": "user", "content": prompt}],
)
```

A YAML profile sets the same budget as `max_tokens: 4000`.
)~";

constexpr std::string_view kFrontendAgent = R"~(---
name: frontend-helper
description: Builds the web front end and its calls to the backend.
---

Calls to the backend carry the user's session, never a stored key:

```ts
const token = await auth.getAccessToken();
const res = await fetch("/api/projects", {
  headers: { Authorization: `Bearer ${token}` },
});
```

Typography tokens: font families and weights come from the design system, loaded with
`https://fonts.googleapis.com/css2?family=Inter:wght@400;600&display=swap`.
)~";

constexpr std::string_view kReleaseCommand = R"~(---
description: Cut a release and publish the notes
allowed-tools: Bash(git tag:*), Bash(./scripts/release.sh:*)
---

Run the release script with the key the shell already has:

```sh
export OPENAI_API_KEY="$OPENAI_API_KEY"
./scripts/release.sh --max-tokens=8000
```

Then link the search for the notes: https://docs.example.com/search?q=retry+policy&page=2
)~";

constexpr std::string_view kLoginCommand = R"~(---
description: Check the login flow of the admin site
---

Walk through the login view and its helpers:

```python
import getpass

password = getpass.getpass("Password: ")
token = request.headers.get("X-Token")
SESSION_COOKIE_SECURE = True
```

Report any handler that logs `password` or `token`.
)~";

constexpr std::string_view kFormatHook = R"~(#!/usr/bin/env bash
# Formats the file a tool just edited.
set -euo pipefail

file="$(jq -r '.tool_input.file_path // empty')"
[ -n "$file" ] || exit 0
case "$file" in
  *.py) ruff format --quiet "$file" ;;
  *.ts | *.tsx) npx --no-install prettier --write "$file" >/dev/null ;;
  *.sh) shfmt -w "$file" ;;
esac
)~";

constexpr std::string_view kAnthropicSkill = R"~(---
name: anthropic-client
description: Calls the model API from scripts with a token budget and retries.
allowed-tools: Bash(python3:*), Read
---

# Model API client

Use `scripts/call_model.py` for one request and `scripts/stream_reply.py` to
stream. Every call sets `max_tokens=4096,` and reads the key from the
environment: `client = Anthropic(api_key=os.environ["ANTHROPIC_API_KEY"])`.
The TypeScript client in `src/client.ts` sets `max_tokens: 4000`.
)~";

constexpr std::string_view kCallModelPy = R"~(#!/usr/bin/env python3
"""Sends one prompt to the model and prints the reply."""
import argparse
import os
import sys

from anthropic import Anthropic


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("prompt")
    parser.add_argument("--max-tokens", type=int, default=4096)
    args = parser.parse_args()

    client = Anthropic(api_key=os.environ["ANTHROPIC_API_KEY"])
    reply = client.messages.create(
        model="claude-sonnet-4-5",
        max_tokens=4096,
        messages=[{"role": "user", "content": args.prompt}],
    )
    sys.stdout.write(reply.content[0].text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
)~";

constexpr std::string_view kCountTokensPy = R"~("""Counts the tokens of a prompt before it is sent."""
import os

from anthropic import Anthropic

MAX_TOKENS = 4096
TOKEN_BUDGET = {"summary": 1024, "review": 4096, "report": 8000}


def count(text: str) -> int:
    client = Anthropic(api_key=os.environ.get("ANTHROPIC_API_KEY"))
    result = client.messages.count_tokens(
        model="claude-sonnet-4-5",
        messages=[{"role": "user", "content": text}],
    )
    return result.input_tokens


def fits(text: str, kind: str = "review") -> bool:
    return count(text) + TOKEN_BUDGET[kind] <= 200_000
)~";

constexpr std::string_view kStreamReplyPy = R"~("""Streams a reply, retrying on overload."""
import os
import time

import anthropic

api_key = os.environ["ANTHROPIC_API_KEY"]
client = anthropic.Anthropic(api_key=api_key, max_retries=3)


def stream(prompt: str, max_tokens: int = 4096) -> str:
    parts = []
    for attempt in range(3):
        try:
            with client.messages.stream(
                model="claude-sonnet-4-5",
                max_tokens=max_tokens,
                messages=[{"role": "user", "content": prompt}],
            ) as events:
                for text in events.text_stream:
                    parts.append(text)
            return "".join(parts)
        except anthropic.APIStatusError:
            time.sleep(2**attempt)
    raise RuntimeError("the model stayed overloaded")
)~";

constexpr std::string_view kSmokeSh = R"~(#!/usr/bin/env bash
# One request against the API with the key from the environment.
set -euo pipefail

: "${ANTHROPIC_API_KEY:?set ANTHROPIC_API_KEY first}"
curl -sS https://api.anthropic.com/v1/messages \
  -H "x-api-key: $ANTHROPIC_API_KEY" \
  -H "anthropic-version: 2023-06-01" \
  -H "content-type: application/json" \
  -d '{"model": "claude-sonnet-4-5", "max_tokens": 4000, "messages": [{"role": "user", "content": "ping"}]}'
)~";

constexpr std::string_view kClientTs = R"~(import Anthropic from "@anthropic-ai/sdk";

const apiKey = process.env.ANTHROPIC_API_KEY;
if (!apiKey) throw new Error("ANTHROPIC_API_KEY is not set");

export const client = new Anthropic({ apiKey });

export async function ask(prompt: string): Promise<string> {
  const reply = await client.messages.create({
    model: "claude-sonnet-4-5",
    max_tokens: 4000,
    messages: [{ role: "user", content: prompt }],
  });
  const first = reply.content[0];
  return first.type === "text" ? first.text : "";
}
)~";

constexpr std::string_view kDesignTokensSkill = R"~(---
name: design-tokens
description: Builds the design tokens (colours, type, spacing) for the web and mobile apps.
---

# Design tokens

Typography tokens: font families, weights, sizes and line heights. Colour tokens
follow the same shape. Build them with `python3 scripts/build_tokens.py` and check
contrast with `scripts/check_contrast.py`.

The web font stylesheet:
<link href="https://fonts.googleapis.com/css2?family=Inter:wght@400;600&display=swap" rel="stylesheet">
)~";

constexpr std::string_view kBuildTokensPy = R"~("""Writes the design tokens as CSS custom properties."""
import json
import pathlib
import sys

FONT_STYLESHEET = "https://fonts.googleapis.com/css2?family=Inter:wght@400;600&display=swap"


def flatten(prefix: str, tree: dict) -> dict:
    out = {}
    for key, value in tree.items():
        name = f"{prefix}-{key}" if prefix else key
        if isinstance(value, dict):
            out.update(flatten(name, value))
        else:
            out[name] = value
    return out


def main(path: str) -> None:
    tokens = json.loads(pathlib.Path(path).read_text())
    lines = [f"@import url('{FONT_STYLESHEET}');", ":root {"]
    for name, value in sorted(flatten("", tokens).items()):
        lines.append(f"  --{name}: {value};")
    lines.append("}")
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "design/tokens.json")
)~";

constexpr std::string_view kCheckContrastPy = R"~("""Checks the contrast of the colour token pairs."""


def luminance(hex_colour: str) -> float:
    hex_colour = hex_colour.lstrip("#")
    channels = [int(hex_colour[i : i + 2], 16) / 255 for i in (0, 2, 4)]
    linear = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def ratio(a: str, b: str) -> float:
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


PAIRS = {"text-on-surface": ("#1a1a2e", "#ffffff"), "accent-on-dark": ("#e94560", "#16213e")}

if __name__ == "__main__":
    for name, (fg, bg) in PAIRS.items():
        print(f"{name}: {ratio(fg, bg):.2f}")
)~";

constexpr std::string_view kPublishTs = R"~(import { auth } from "./auth-client";

export async function publishTokens(tokens: Record<string, string>): Promise<void> {
  const token = await auth.getAccessToken();
  const res = await fetch("https://docs.example.com/search?q=retry+policy&page=2", {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify(tokens),
  });
  if (!res.ok) throw new Error(`publish failed: ${res.status}`);
}
)~";

constexpr std::string_view kFlaskSkill = R"~(---
name: flask-login
description: Sets up the login flow and session cookies of a Flask app.
---

# Flask login

`scripts/settings.py` holds the cookie settings (`SESSION_COOKIE_SECURE = True`),
`scripts/login.py` asks for a password with `password = getpass.getpass("Password: ")`,
and `scripts/middleware.py` reads `token = request.headers.get("X-Token")`.
)~";

constexpr std::string_view kFlaskSettingsPy = R"~("""Settings of the admin site."""
import os

SECRET_KEY = os.environ["FLASK_SECRET_KEY"]
SESSION_COOKIE_SECURE = True
SESSION_COOKIE_HTTPONLY = True
SESSION_COOKIE_SAMESITE = "Lax"
PERMANENT_SESSION_LIFETIME = 3600
PASSWORD_MIN_LENGTH = 12
AUTH_HEADER = "X-Token"
)~";

constexpr std::string_view kLoginPy = R"~("""Logs in to the admin site from the command line."""
import getpass
import os

import requests

BASE_URL = os.environ.get("ADMIN_URL", "https://example.com")


def login(user: str) -> str:
    password = getpass.getpass("Password: ")
    res = requests.post(f"{BASE_URL}/login", data={"user": user, "password": password}, timeout=10)
    res.raise_for_status()
    token = res.json()["token"]
    return token


if __name__ == "__main__":
    print(login(getpass.getuser()))
)~";

constexpr std::string_view kMiddlewarePy = R"~("""Checks the token header of each request."""
from flask import abort, request


def require_token(valid_tokens: set) -> None:
    token = request.headers.get("X-Token")
    if token is None or token not in valid_tokens:
        abort(401)


def auth_header_name() -> str:
    return "X-Token"
)~";

constexpr std::string_view kReleaseSkill = R"~(---
name: release-notes
description: Writes release notes from the merged pull requests.
---

# Release notes

Run `scripts/release.sh`; it calls `scripts/changelog.py` with `max_tokens: 4000`
and bumps the version with `scripts/bump_version.py`.
)~";

constexpr std::string_view kChangelogPy = R"~("""Summarises merged pull requests into release notes."""
import os
import subprocess

from openai import OpenAI

client = OpenAI(api_key=os.environ["OPENAI_API_KEY"])


def merged_since(tag: str) -> list:
    log = subprocess.run(
        ["git", "log", f"{tag}..HEAD", "--merges", "--format=%s"],
        check=True,
        capture_output=True,
        text=True,
    )
    return [line for line in log.stdout.splitlines() if line]


def notes(tag: str) -> str:
    reply = client.chat.completions.create(
        model="gpt-5",
        max_tokens=4096,
        messages=[{"role": "user", "content": "\n".join(merged_since(tag))}],
    )
    return reply.choices[0].message.content
)~";

constexpr std::string_view kBumpVersionPy = R"~("""Bumps the version in pyproject.toml."""
import re
import sys
from pathlib import Path

VERSION = re.compile(r'^version = "(\d+)\.(\d+)\.(\d+)"$', re.M)


def bump(part: str) -> str:
    path = Path("pyproject.toml")
    text = path.read_text()
    major, minor, patch = map(int, VERSION.search(text).groups())
    if part == "major":
        major, minor, patch = major + 1, 0, 0
    elif part == "minor":
        minor, patch = minor + 1, 0
    else:
        patch += 1
    new = f"{major}.{minor}.{patch}"
    path.write_text(VERSION.sub(f'version = "{new}"', text))
    return new


if __name__ == "__main__":
    print(bump(sys.argv[1] if len(sys.argv) > 1 else "patch"))
)~";

constexpr std::string_view kReleaseSh = R"~(#!/usr/bin/env bash
# Builds the notes and tags the release.
set -euo pipefail

export OPENAI_API_KEY="$OPENAI_API_KEY"
MAX_TOKENS=8000
tag="$(git describe --tags --abbrev=0)"

# The pinned tool, checked against its published digest.
curl -sSLo tool.tar.gz https://example.com/releases/tool-1.4.2.tar.gz
echo "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08  tool.tar.gz" | sha256sum -c -

python3 scripts/changelog.py "$tag" > NOTES.md
version="$(python3 scripts/bump_version.py patch)"
git tag -a "v$version" -F NOTES.md
echo "tagged v$version with a budget of $MAX_TOKENS tokens"
)~";

constexpr std::string_view kMemory = R"~(---
name: api-budgets
description: token budgets agreed for the reporting jobs
type: feedback
---

The nightly report uses `max_tokens: 4000` and the weekly one `max_tokens=4096,`.
Keys come from `export OPENAI_API_KEY="$OPENAI_API_KEY"` in the job's shell.
)~";

const std::vector<HomeFile> kClaudeHome = {
    {"settings.json", kClaudeSettings},
    {"CLAUDE.md", kClaudeMd},
    {"agents/api-reviewer.md", kApiReviewerAgent},
    {"agents/frontend-helper.md", kFrontendAgent},
    {"commands/release.md", kReleaseCommand},
    {"commands/check-login.md", kLoginCommand},
    {"hooks/format.sh", kFormatHook},
    {"projects/-/memory/api-budgets.md", kMemory},
    {"skills/anthropic-client/SKILL.md", kAnthropicSkill},
    {"skills/anthropic-client/scripts/call_model.py", kCallModelPy},
    {"skills/anthropic-client/scripts/count_tokens.py", kCountTokensPy},
    {"skills/anthropic-client/scripts/stream_reply.py", kStreamReplyPy},
    {"skills/anthropic-client/scripts/smoke.sh", kSmokeSh},
    {"skills/anthropic-client/src/client.ts", kClientTs},
    {"skills/design-tokens/SKILL.md", kDesignTokensSkill},
    {"skills/design-tokens/scripts/build_tokens.py", kBuildTokensPy},
    {"skills/design-tokens/scripts/check_contrast.py", kCheckContrastPy},
    {"skills/design-tokens/src/publish.ts", kPublishTs},
    {"skills/flask-login/SKILL.md", kFlaskSkill},
    {"skills/flask-login/scripts/settings.py", kFlaskSettingsPy},
    {"skills/flask-login/scripts/login.py", kLoginPy},
    {"skills/flask-login/scripts/middleware.py", kMiddlewarePy},
    {"skills/release-notes/SKILL.md", kReleaseSkill},
    {"skills/release-notes/scripts/changelog.py", kChangelogPy},
    {"skills/release-notes/scripts/bump_version.py", kBumpVersionPy},
    {"skills/release-notes/scripts/release.sh", kReleaseSh},
};

// ---------------------------------------------------------------------------
// The Codex home.

constexpr std::string_view kCodexConfig = R"~(model = "gpt-5-codex"
model_reasoning_effort = "medium"
model_max_output_tokens = 128000
approval_policy = "on-request"
sandbox_mode = "workspace-write"

[mcp_servers.docs]
command = "npx"
args = ["-y", "@example/docs-mcp", "--max-tokens=8000", "-u", "https://example.com/mcp"]

[mcp_servers.docs.env]
LOG_LEVEL = "debug"

[mcp_servers.github]
command = "docker"
args = ["run", "-i", "--rm", "-e", "GITHUB_TOKEN", "ghcr.io/example/github-mcp-server"]

[mcp_servers.github.env]
GITHUB_TOKEN = "${GITHUB_TOKEN}"

[mcp_servers.search]
url = "https://example.com/mcp"
)~";

constexpr std::string_view kAgentsMd = R"~(# Codex working agreements

- Requests to the model set `max_tokens=4096,` in Python and `max_tokens: 4000` in TypeScript.
- Keys come from the shell: `export OPENAI_API_KEY="$OPENAI_API_KEY"`.
- Typography tokens: font families and weights are in `design/tokens.json`.
- Search the runbook: https://docs.example.com/search?q=retry+policy&page=2
)~";

constexpr std::string_view kReviewPrompt = R"~(Review the diff for secrets handling. Accept code such as
`client = Anthropic(api_key=os.environ["ANTHROPIC_API_KEY"])`,
`const token = await auth.getAccessToken();` and
`password = getpass.getpass("Password: ")`; reject any literal key.
)~";

constexpr std::string_view kDbSkill = R"~(---
name: db-migrate
description: Runs the database migrations against staging.
---

# Database migrations

`scripts/run.sh` asks for the password once and runs `scripts/migrate.py`.
)~";

constexpr std::string_view kMigratePy = R"~("""Applies the pending migrations in order."""
import getpass
import os
import pathlib

import psycopg

MIGRATIONS = pathlib.Path(__file__).parent / "migrations"


def connect():
    password = getpass.getpass("Password: ")
    host = os.environ.get("PGHOST", "localhost")
    return psycopg.connect(host=host, dbname="app", user="migrator", password=password)


def pending(conn) -> list:
    done = {row[0] for row in conn.execute("select name from schema_migrations")}
    return [p for p in sorted(MIGRATIONS.glob("*.sql")) if p.name not in done]


if __name__ == "__main__":
    with connect() as conn:
        for path in pending(conn):
            conn.execute(path.read_text())
            conn.execute("insert into schema_migrations (name) values (%s)", (path.name,))
)~";

constexpr std::string_view kBatchPy = R"~("""Submits the nightly batch of summaries."""
import json
import os

from openai import OpenAI

client = OpenAI(api_key=os.environ["OPENAI_API_KEY"])
SESSION_COOKIE_SECURE = True


def request(custom_id: str, text: str) -> dict:
    return {
        "custom_id": custom_id,
        "method": "POST",
        "url": "/v1/chat/completions",
        "body": {
            "model": "gpt-5",
            "max_tokens": 4096,
            "messages": [{"role": "user", "content": text}],
        },
    }


def write_batch(items: dict, path: str = "batch.jsonl") -> None:
    with open(path, "w") as out:
        for key, text in items.items():
            out.write(json.dumps(request(key, text)) + "\n")
)~";

constexpr std::string_view kRunSh = R"~(#!/usr/bin/env bash
# Runs the migrations with the password asked once.
set -euo pipefail

read -rsp "Password: " PGPASSWORD
export PGPASSWORD
export PGHOST="${PGHOST:-localhost}"
python3 "$(dirname "$0")/migrate.py"
)~";

const std::vector<HomeFile> kCodexHome = {
    {"config.toml", kCodexConfig},
    {"AGENTS.md", kAgentsMd},
    {"prompts/review.md", kReviewPrompt},
    {"skills/db-migrate/SKILL.md", kDbSkill},
    {"skills/db-migrate/scripts/migrate.py", kMigratePy},
    {"skills/db-migrate/scripts/run.sh", kRunSh},
    {"skills/openai-batch/SKILL.md",
     "---\nname: openai-batch\ndescription: Submits batches of summaries.\n---\n\n"
     "Run `scripts/submit_batch.py`; each request sets `max_tokens=4096,`.\n"},
    {"skills/openai-batch/scripts/submit_batch.py", kBatchPy},
    {"skills/design-tokens/SKILL.md", kDesignTokensSkill},
    {"skills/design-tokens/scripts/build_tokens.py", kBuildTokensPy},
};

// Writes `files` below `root`; shell scripts are made executable.
void writeHome(const fs::path& root, const std::vector<HomeFile>& files) {
  for (const HomeFile& f : files) {
    writeFile(root / f.path, f.text);
    if (f.path.ends_with(".sh")) {
      fs::permissions(root / f.path, fs::perms::owner_exec | fs::perms::group_exec |
                                         fs::perms::others_exec,
                      fs::perm_options::add);
    }
  }
}

// Real public files as the machine has them, none written for this test, in
// four languages: Debian's Python modules (the standard library's mail, web
// and URL clients, and python3-yaml, python3-cryptography, python3-jwt,
// python3-httplib2, python3-pip with the requests and urllib3 it carries),
// shell scripts (git), Perl modules (perl's Net::, git's Git.pm), npm's
// axios with the packages beside it (tests/secretlint, installed by
// scripts/setup). None holds a credential; their code, comments and
// documentation speak of passwords, tokens, credentials and keys
// throughout. Each is copied to `to` below a skill, its name given the
// extension its checker reads (".sh" for a git script, ".mjs" for an ES
// module).
struct PublicFile {
  fs::path from;
  std::string to;
};

std::vector<PublicFile> publicFiles() {
  std::vector<PublicFile> out;
  const auto add = [&](const fs::path& dir, const std::vector<std::string>& names,
                       const std::string& prefix, const std::string& extension = "") {
    for (const std::string& name : names) {
      const fs::path from = dir / name;
      if (!fs::is_regular_file(from)) continue;
      fs::path to = prefix + name;
      if (!extension.empty()) to.replace_extension(extension);
      out.push_back({from, to.string()});
    }
  };
  // Every file below `dir` whose name ends in `ending`, in name order.
  const auto addTree = [&](const fs::path& dir, const std::string& ending,
                           const std::string& prefix, const std::string& extension = "") {
    if (!fs::is_directory(dir)) return;
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string rel = e.path().lexically_relative(dir).generic_string();
      if (e.is_regular_file() && rel.ends_with(ending) &&
          rel.find("__pycache__") == std::string::npos) {
        names.push_back(rel);
      }
    }
    std::sort(names.begin(), names.end());
    add(dir, names, prefix, extension);
  };
  const fs::path stdlib = "/usr/lib/python3.11";
  add(stdlib, {"smtplib.py",        "imaplib.py",      "ftplib.py",
               "poplib.py",         "netrc.py",        "getpass.py",
               "secrets.py",        "hmac.py",         "base64.py",
               "configparser.py",   "shlex.py",        "ssl.py",
               "hashlib.py",        "nntplib.py",      "logging/handlers.py",
               "http/cookiejar.py", "http/client.py",  "http/cookies.py",
               "http/server.py",    "xmlrpc/client.py"},
      "python/");
  addTree(stdlib / "urllib", ".py", "python/urllib/");
  addTree(stdlib / "email", ".py", "python/email/");
  const fs::path dist = "/usr/lib/python3/dist-packages";
  add(dist / "yaml", {"__init__.py", "constructor.py", "scanner.py"}, "python/yaml/");
  add(dist / "cryptography",
      {"fernet.py", "x509/base.py", "hazmat/primitives/serialization/ssh.py",
       "hazmat/primitives/serialization/base.py"},
      "python/cryptography/");
  addTree(dist / "jwt", ".py", "python/jwt/");
  addTree(dist / "httplib2", ".py", "python/httplib2/");
  addTree(dist / "pip/_vendor/requests", ".py", "python/requests/");
  addTree(dist / "pip/_vendor/urllib3", ".py", "python/urllib3/");
  add("/usr/lib/git-core",
      {"git-bisect", "git-difftool--helper", "git-filter-branch", "git-merge-octopus",
       "git-merge-one-file", "git-mergetool", "git-quiltimport", "git-request-pull",
       "git-submodule", "git-subtree", "git-web--browse", "git-sh-setup", "git-mergetool--lib",
       "git-sh-i18n", "git-instaweb"},
      "shell/", ".sh");
  add("/usr/share/perl/5.36/Net", {"Netrc.pm", "SMTP.pm", "FTP.pm", "POP3.pm", "NNTP.pm", "Cmd.pm"},
      "perl/Net/");
  add("/usr/share/perl/5.36/HTTP", {"Tiny.pm"}, "perl/HTTP/");
  add("/usr/share/perl5", {"Git.pm", "Git/I18N.pm", "Git/Packet.pm", "Git/IndexInfo.pm"}, "perl/");
  const fs::path npm = fs::path(OSTRIVEL_SOURCE_DIR) / "tests/secretlint/node_modules";
  addTree(npm / "axios/lib", ".js", "node/axios/", ".mjs");
  add(npm / "follow-redirects", {"index.js"}, "node/follow-redirects/", ".cjs");
  add(npm / "form-data/lib", {"form_data.js"}, "node/form-data/", ".cjs");
  add(npm / "js-yaml/lib", {"loader.js", "dumper.js"}, "node/js-yaml/", ".cjs");
  add(npm / "proxy-from-env", {"index.js"}, "node/proxy-from-env/", ".cjs");
  for (const std::string_view package :
       {"hosted-git-info/lib", "normalize-package-data/lib", "rc-config-loader/lib", "debug/src",
        "semver/classes", "semver/functions", "mime-types", "json5/lib", "ajv/dist/compile",
        "lru-cache/dist/commonjs"}) {
    addTree(npm / package, ".js", "node/" + std::string(package) + "/", ".cjs");
  }
  for (const std::string_view package : {"supports-hyperlinks", "terminal-link"}) {
    addTree(npm / package, ".js", "node/" + std::string(package) + "/", ".mjs");
  }
  return out;
}

// Copies the public files into a skill of `root` (a Claude Code or a Codex
// home); returns how many.
std::size_t writePublicSkill(const fs::path& root) {
  const std::vector<PublicFile> files = publicFiles();
  const fs::path skill = root / "skills/public-sources";
  writeFile(skill / "SKILL.md",
            "---\nname: public-sources\ndescription: Reference sources of the HTTP client, the "
            "mail and FTP clients and the git scripts the tools call\n---\n\n"
            "Read the files below `scripts/` before changing how the tools log in.\n");
  for (const PublicFile& f : files) writeFile(skill / "scripts" / f.to, readFile(f.from));
  return files.size();
}

// ---------------------------------------------------------------------------
// What the checks find, one text per finding, each naming the file and line.

using Findings = std::vector<std::string>;

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t feed = text.find('\n', from);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    out.emplace_back(text.substr(from, end - from));
    if (feed == std::string_view::npos) break;
    from = feed + 1;
  }
  return out;
}

bool holdsPlaceholder(std::string_view text) {
  return text.find("<REDACTED") != std::string_view::npos;
}

// `scrub` and `migrate --scrub-org` hide every web address, as their rule
// table says, behind "<REDACTED_URL>": their third documented choice; and
// e-mail addresses, private IP addresses and local host names, as the
// public sources' authors and examples have them. The text with each such
// placeholder put back as an address.
constexpr std::string_view kUrlPlaceholder = "<REDACTED_URL>";
std::string withAddresses(std::string_view text) {
  std::string out(text);
  for (const auto& [placeholder, address] :
       {std::pair<std::string_view, std::string_view>{kUrlPlaceholder, "https://redacted.invalid"},
        {"<REDACTED_EMAIL>", "someone@redacted.invalid"},
        {"<REDACTED_IP>", "10.0.0.1"},
        {"<REDACTED_HOSTNAME>", "host.local"}}) {
    for (std::size_t at = out.find(placeholder); at != std::string::npos;
         at = out.find(placeholder, at)) {
      out.replace(at, placeholder.size(), address);
    }
  }
  return out;
}

// `text` with its web addresses hidden, as the URL rule of `scrub` hides
// them; with `all`, its other addresses too, in the order of scrub's table.
std::string addressesHidden(std::string_view text, bool all) {
  std::string hidden(text);
  RE2::GlobalReplace(&hidden, R"(https?://[^\t\n\f\r )>"']+)", "<REDACTED_URL>");
  if (!all) return hidden;
  RE2::GlobalReplace(&hidden, R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})",
                     "<REDACTED_EMAIL>");
  RE2::GlobalReplace(
      &hidden,
      R"(\b(?:10(?:\.[0-9]{1,3}){3}|172\.(?:1[6-9]|2[0-9]|3[01])(?:\.[0-9]{1,3}){2}|192\.168(?:\.[0-9]{1,3}){2})\b)",
      "<REDACTED_IP>");
  RE2::GlobalReplace(&hidden, R"(/(?:Users|home)/[a-zA-Z0-9._-]+)", "~");
  RE2::GlobalReplace(&hidden, R"(\b[A-Za-z0-9][A-Za-z0-9.-]*\.local\b)", "<REDACTED_HOSTNAME>");
  return hidden;
}

// Whether `after` is `before` with its web addresses hidden, as the URL rule
// of `scrub` hides them, or with its other addresses hidden too.
bool onlyAddressesHidden(std::string_view before, std::string_view after) {
  return addressesHidden(before, false) == after || addressesHidden(before, true) == after;
}

bool handsToOthers(std::string_view command) {
  return command == "scrub" || command.starts_with("migrate");
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string joinPath(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& p : path) out += (out.empty() || p.starts_with('[') ? "" : ".") + p;
  return out;
}

// The two documented choices of `scrub` and `migrate --scrub-org`: the whole
// value of a settings key whose name holds a secret word, and a literal MCP
// environment value, become "<REDACTED>". `before` is the value that stood
// there when it is known (a reference is no literal). `settingsRoot`: the
// first element of a path inside the settings ("" when the whole document
// is settings).
bool scrubChoice(const std::vector<std::string>& path, const std::string* before,
                 std::string_view after, std::string_view settingsRoot) {
  if (before != nullptr && onlyAddressesHidden(*before, after)) return true;
  if (before == nullptr && !holdsPlaceholder(withAddresses(after))) return true;
  if (after != "<REDACTED>" || path.empty()) return false;
  const bool literal = before == nullptr || !before->starts_with("${");
  if (literal && path.size() >= 2 && path[path.size() - 2] == "env") {
    for (std::size_t i = 0; i + 2 < path.size(); ++i) {
      if (lower(path[i]).find("mcp") != std::string::npos) return true;
    }
  }
  if (!settingsRoot.empty() && path.front() != settingsRoot) return false;
  const std::string key = lower(path.back());
  for (const std::string_view word : {"token", "key", "secret", "password", "auth"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  return false;
}

// Whether the string `after` at `path` (which held `before`, when known) is
// a change the command is allowed to make.
using Excuse = std::function<bool(const std::vector<std::string>& path, const std::string* before,
                                  std::string_view after)>;

// Calls `visit` with the path and text of every string in `j`, in the
// order of the document.
template <class Json>
void eachString(const Json& j, std::vector<std::string>& path,
                const std::function<void(const std::vector<std::string>&, const std::string&)>& visit) {
  if (j.is_string()) {
    visit(path, j.template get_ref<const std::string&>());
  } else if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i) {
      path.push_back("[" + std::to_string(i) + "]");
      eachString(j[i], path, visit);
      path.pop_back();
    }
  } else if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      path.push_back(it.key());
      eachString(it.value(), path, visit);
      path.pop_back();
    }
  }
}

// A TOML document as JSON, read by python3's tomllib; null when it does not
// parse (the message then in `error`).
template <class Json = nlohmann::json>
Json tomlAsJson(const fs::path& file, std::string& error) {
  const auto run = shell("python3 -c 'import json,sys,tomllib; "
                         "print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\"))))' " +
                         shellQuote(file.string()));
  if (run.status != 0) {
    error = run.out;
    return nullptr;
  }
  return Json::parse(run.out, nullptr, false);
}

// The lines of a JSON or TOML file that hold a placeholder (written as is
// or \u-escaped), handed out in the order of the file: each string found
// with a placeholder takes the next line that names its key.
class PlaceholderLines {
 public:
  explicit PlaceholderLines(std::string_view text) : lines_(splitLines(text)) {}

  // The number of the line for a string at `path`: the next one naming its
  // key, else the first; 0 when none does.
  std::size_t next(const std::vector<std::string>& path) {
    std::string key;
    for (auto it = path.rbegin(); it != path.rend() && key.empty(); ++it) {
      if (!it->starts_with('[')) key = *it;
    }
    for (const std::size_t from : {cursor_, std::size_t{0}}) {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        const bool marked = holdsPlaceholder(lines_[i]) ||
                            lines_[i].find("\\u003cREDACTED") != std::string::npos;
        if (marked && lines_[i].find(key) != std::string::npos) {
          cursor_ = i + 1;
          return i + 1;
        }
      }
    }
    return 0;
  }

 private:
  std::vector<std::string> lines_;
  std::size_t cursor_ = 0;
};

bool isText(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos; }

// Every redaction placeholder in the text files below `root` (or the file
// `root`): in a JSON or TOML document by the line of the file, the path of
// its string and the line within a string of several, elsewhere by its line. `excuse` passes the documented
// choices of the command.
void findPlaceholders(const std::string& command, const fs::path& root, const fs::path& base,
                      const Excuse& excuse, Findings& out) {
  std::vector<fs::path> files;
  if (fs::is_regular_file(root)) {
    files.push_back(root);
  } else if (fs::is_directory(root)) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string bytes = readFile(file);
    if (!isText(bytes)) continue;
    const std::string name = file.lexically_relative(base).string();
    nlohmann::ordered_json doc = nullptr;
    if (file.extension() == ".json") {
      doc = nlohmann::ordered_json::parse(bytes, nullptr, false);
      if (doc.is_discarded()) doc = nullptr;
    } else if (file.extension() == ".toml") {
      std::string error;
      doc = tomlAsJson<nlohmann::ordered_json>(file, error);
      if (doc.is_null()) {
        out.push_back("[" + command + "] " + name + ": not TOML any more: " + error);
        continue;
      }
    }
    if (doc.is_null()) {
      const auto lines = splitLines(bytes);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (holdsPlaceholder(handsToOthers(command) ? withAddresses(lines[i]) : lines[i])) {
          out.push_back("[" + command + "] " + name + ":" + std::to_string(i + 1) + ": " +
                        lines[i]);
        }
      }
      continue;
    }
    std::vector<std::string> path;
    PlaceholderLines fileLines(bytes);
    eachString(doc, path, [&](const std::vector<std::string>& at, const std::string& text) {
      if (!holdsPlaceholder(text)) return;
      const std::size_t fileLine = fileLines.next(at);
      if (excuse && excuse(at, nullptr, text)) return;
      const auto lines = splitLines(text);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!holdsPlaceholder(handsToOthers(command) ? withAddresses(lines[i]) : lines[i])) {
          continue;
        }
        out.push_back("[" + command + "] " + name + ":" + std::to_string(fileLine) + " " +
                      joinPath(at) +
                      (lines.size() > 1 ? " line " + std::to_string(i + 1) : "") + ": " +
                      lines[i]);
      }
    });
  }
}

// distill's own rules beside the credential ones: e-mail addresses, macOS
// user paths and local host names become "<REDACTED>" too. The text with
// those, and only those, replaced.
std::string distillOwnRules(std::string text) {
  RE2::GlobalReplace(&text, R"((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)", "<REDACTED>");
  RE2::GlobalReplace(&text, R"(/Users/[A-Za-z0-9._-]+(?:/[^\s"'`,;)]+)?)", "<REDACTED>");
  RE2::GlobalReplace(&text, R"(\b[A-Za-z0-9][A-Za-z0-9._-]*\.local\b)", "<REDACTED>");
  return text;
}

// Every placeholder in the files of a distill bundle that the source's file
// at the same place, with distill's own rules applied, does not hold on the
// same line. The bundle's other files go through `findPlaceholders`.
void findDistillPlaceholders(const std::string& command, const fs::path& bundle,
                             const fs::path& source, const fs::path& base, Findings& out) {
  for (const auto& e : fs::recursive_directory_iterator(bundle)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = e.path().lexically_relative(bundle / "files");
    const bool carried = !rel.empty() && *rel.begin() != "..";
    const std::string bytes = readFile(e.path());
    if (!isText(bytes) || !holdsPlaceholder(bytes)) continue;
    if (!carried || !fs::is_regular_file(source / rel)) {
      findPlaceholders(command, e.path(), base, {}, out);
      continue;
    }
    const auto want = splitLines(distillOwnRules(readFile(source / rel)));
    const auto got = splitLines(bytes);
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (!holdsPlaceholder(got[i]) || (i < want.size() && want[i] == got[i])) continue;
      out.push_back("[" + command + "] " + e.path().lexically_relative(base).string() + ":" +
                    std::to_string(i + 1) + ": " + got[i]);
    }
  }
}

// The lines that differ between `before` and `after`, as
// "line N: <before> → <after>", in order; a line only one of them has shows
// the other side empty.
std::vector<std::string> lineChanges(std::string_view before, std::string_view after) {
  const auto a = splitLines(before);
  const auto b = splitLines(after);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "";
    const std::string y = i < b.size() ? b[i] : "";
    if (x == y) continue;
    out.push_back("line " + std::to_string(i + 1) + ": " + x + " → " + y);
    if (a.size() != b.size()) {
      out.push_back("(" + std::to_string(a.size()) + " lines → " + std::to_string(b.size()) +
                    " lines)");
      break;
    }
  }
  return out;
}

// Every string of `after` that is not the string of `before` at the same
// place, and every place only one holds, except those `excuse` passes.
void diffJson(const std::string& command, const std::string& file, const nlohmann::json& before,
              const nlohmann::json& after, std::vector<std::string>& path, const Excuse& excuse,
              Findings& out) {
  const std::string at = "[" + command + "] " + file + " " + joinPath(path);
  if (before.type() != after.type()) {
    if (after.is_string() && excuse &&
        excuse(path, nullptr, after.get_ref<const std::string&>())) {
      return;
    }
    out.push_back(at + ": " + before.dump() + " → " + after.dump());
    return;
  }
  if (before.is_string()) {
    const auto& x = before.get_ref<const std::string&>();
    const auto& y = after.get_ref<const std::string&>();
    if (x == y || (excuse && excuse(path, &x, y))) return;
    if (x.find('\n') == std::string::npos && y.find('\n') == std::string::npos) {
      out.push_back(at + ": " + x + " → " + y);
      return;
    }
    // Line by line, each line of a longer text judged on its own.
    const auto a = splitLines(x);
    const auto b = splitLines(y);
    if (a.size() != b.size()) {
      for (const std::string& change : lineChanges(x, y)) out.push_back(at + " " + change);
      return;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i] || (excuse && excuse(path, &a[i], b[i]))) continue;
      out.push_back(at + " line " + std::to_string(i + 1) + ": " + a[i] + " → " + b[i]);
    }
  } else if (before.is_array()) {
    if (before.size() != after.size()) {
      out.push_back(at + ": " + std::to_string(before.size()) + " entries → " +
                    std::to_string(after.size()));
    }
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
      path.push_back("[" + std::to_string(i) + "]");
      diffJson(command, file, before[i], after[i], path, excuse, out);
      path.pop_back();
    }
  } else if (before.is_object()) {
    for (auto it = before.begin(); it != before.end(); ++it) {
      path.push_back(it.key());
      if (!after.contains(it.key())) {
        out.push_back("[" + command + "] " + file + " " + joinPath(path) + ": " +
                      it.value().dump() + " → (left out)");
      } else {
        diffJson(command, file, it.value(), after[it.key()], path, excuse, out);
      }
      path.pop_back();
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
      if (!before.contains(it.key())) {
        out.push_back(at + "." + it.key() + ": (none) → " + it.value().dump());
      }
    }
  } else if (before != after) {
    out.push_back(at + ": " + before.dump() + " → " + after.dump());
  }
}

// The files below `root`, relative, "/"-separated.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::is_directory(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.insert(e.path().lexically_relative(root).generic_string());
  }
  return out;
}

// A front matter line `key: "value"` as `key: value`: a writer may quote
// what it writes, which YAML reads the same.
std::string unquotedFrontMatter(const std::string& line) {
  const auto colon = line.find(": \"");
  if (colon == std::string::npos || !line.ends_with('"')) return line;
  const auto value = nlohmann::json::parse(line.substr(colon + 2), nullptr, false);
  if (!value.is_string()) return line;
  return line.substr(0, colon + 2) + value.get<std::string>();
}

std::vector<std::string> keptLines(std::string_view text) {
  std::vector<std::string> lines = splitLines(text);
  if (lines.empty() || lines.front() != "---") return lines;
  for (std::size_t i = 1; i < lines.size() && lines[i] != "---"; ++i) {
    lines[i] = unquotedFrontMatter(lines[i]);
  }
  return lines;
}

enum class Carry {
  kExact,    // the same bytes
  kDistill,  // the same bytes once distill's own rules are applied to the source
  kLines,    // every line, in order; a writer may add lines of its own
};

// Each file of `source` that `copy` holds at the same place must hold what
// the source holds, as `carry` says. `leftOut` names the source files the
// copy must hold (the others may be missing); `structured` files are
// compared by their values elsewhere and left out here.
void compareCopies(const std::string& command, const fs::path& source, const fs::path& copy,
                   Carry carry, const std::function<bool(const std::string&)>& leftOut,
                   const std::set<std::string>& structured, Findings& out) {
  const std::set<std::string> copied = filesBelow(copy);
  for (const std::string& rel : filesBelow(source)) {
    if (structured.contains(rel)) continue;
    if (!copied.contains(rel)) {
      if (leftOut && leftOut(rel)) {
        out.push_back("[" + command + "] " + rel + ": left out of " + copy.string());
      }
      continue;
    }
    const std::string read = readFile(source / rel);
    const std::string before =
        carry == Carry::kDistill && isText(read) ? distillOwnRules(read) : read;
    const std::string after = readFile(copy / rel);
    if (before == after) continue;
    if (carry != Carry::kLines) {
      for (const std::string& change : lineChanges(before, after)) {
        out.push_back("[" + command + "] " + rel + " " + change);
      }
      continue;
    }
    // Each source line is looked for from where the last one was found; a
    // line not found is shown beside the copy's line at that place.
    const auto a = keptLines(before);
    const auto b = keptLines(after);
    std::size_t at = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto found = std::find(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(), a[i]);
      if (found != b.end()) {
        at = static_cast<std::size_t>(found - b.begin()) + 1;
        continue;
      }
      out.push_back("[" + command + "] " + rel + " line " + std::to_string(i + 1) + ": " + a[i] +
                    " → " + (at < b.size() ? b[at] : "(end of file)"));
      if (at < b.size()) ++at;
    }
  }
}

// The files a distill or Codex sync manifest lists as blocked for `reason`.
std::set<std::string> blockedFor(const fs::path& manifest, std::string_view reason) {
  std::set<std::string> out;
  const auto doc = nlohmann::json::parse(readFile(manifest), nullptr, false);
  if (!doc.is_object() || !doc.contains("blocked") || !doc["blocked"].is_array()) return out;
  for (const auto& b : doc["blocked"]) {
    if (b.value("reason", "").find(reason) != std::string::npos) out.insert(b.value("path", ""));
  }
  return out;
}

// Every Python script still parses with python3's ast, every shell script
// passes `bash -n`, every JavaScript file `node --check`, every Perl file
// `perl -c`. `scripts` maps a name for the messages to the file. A text
// that parsed once (`parsed`, shared by the calls) is not checked again:
// most outputs hold the home's files unchanged. A script that no longer
// parses as the command's own rules alone left it (`ownRuleTexts`: distill
// takes "instaweb.local", a git setting's name, for a local host, and
// scrub's URL rule ends an address at a blank, inside a template literal's
// "${...}") is told apart: that is no credential's doing.
void checkScripts(const std::map<std::string, fs::path>& scripts, const fs::path& scratch,
                  std::set<std::string>& parsed, Findings& out,
                  const std::set<std::string>& ownRuleTexts = {}) {
  std::string pyList;
  std::map<std::string, std::string> pyText;  // name -> text
  int copies = 0;
  for (const auto& [name, given] : scripts) {
    fs::path file = given;
    std::string bytes = readFile(file);
    // A script of a command that hides addresses is checked with them back.
    const std::string command = name.substr(1, name.find(']') - 1);
    if (handsToOthers(command) && bytes.find("<REDACTED_") != std::string::npos) {
      bytes = withAddresses(bytes);
      file = scratch / ("addresses-" + std::to_string(++copies) + file.extension().string());
      writeFile(file, bytes);
    }
    if (parsed.contains(bytes)) continue;
    const std::string ext = file.extension().string();
    if (ext == ".py") {
      pyList += name + "\t" + file.string() + "\n";
      pyText[name] = std::move(bytes);
      continue;
    }
    std::string check;
    if (ext == ".sh") check = "bash -n ";
    if (ext == ".mjs" || ext == ".cjs" || ext == ".js") check = "node --check ";
    if (ext == ".pm" || ext == ".pl") check = "perl -c ";
    if (check.empty()) continue;
    const auto run = shell(check + shellQuote(file.string()));
    if (run.status != 0) {
      if (ownRuleTexts.contains(bytes)) continue;
      out.push_back(name + ": " + check + run.out);
    } else {
      parsed.insert(std::move(bytes));
    }
  }
  writeFile(scratch / "py-files.txt", pyList);
  writeFile(scratch / "parse.py", R"(import ast, sys
for entry in open(sys.argv[1]).read().splitlines():
    name, path = entry.split("\t")
    try:
        ast.parse(open(path).read(), path)
    except SyntaxError as e:
        print(f"{name}\t{e.lineno}: {e.msg}: {(e.text or '').rstrip()}")
)");
  const auto run = shell("python3 " + shellQuote((scratch / "parse.py").string()) + " " +
                         shellQuote((scratch / "py-files.txt").string()));
  std::set<std::string> failed;
  for (const std::string& line : splitLines(run.out)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) {
      failed.insert(line.substr(0, tab));
      const auto text = pyText.find(line.substr(0, tab));
      if (text != pyText.end() && ownRuleTexts.contains(text->second)) continue;
    }
    out.push_back(tab == std::string::npos ? line
                                           : line.substr(0, tab) + ":" + line.substr(tab + 1));
  }
  if (run.status != 0) out.push_back("python3 parse run failed: " + run.out);
  for (auto& [name, text] : pyText) {
    if (run.status == 0 && !failed.contains(name)) parsed.insert(std::move(text));
  }
}

bool isScript(const fs::path& p) {
  for (const std::string_view ext : {".py", ".sh", ".mjs", ".cjs", ".js", ".pm", ".pl"}) {
    if (p.extension() == ext) return true;
  }
  return false;
}

// The scripts of an output tree, named "[command] rel".
void scriptsBelow(const std::string& command, const fs::path& root,
                  std::map<std::string, fs::path>& scripts) {
  for (const std::string& rel : filesBelow(root)) {
    const fs::path p(rel);
    if (isScript(p)) scripts["[" + command + "] " + rel] = root / rel;
  }
}

// The scripts a bundle document carries as skill files, written out below
// `scratch` so that the checkers read them.
void scriptsInBundle(const std::string& command, const fs::path& bundle, const fs::path& scratch,
                     std::map<std::string, fs::path>& scripts) {
  const auto doc = nlohmann::json::parse(readFile(bundle), nullptr, false);
  if (!doc.is_object() || !doc.contains("skills") || !doc["skills"].is_array()) return;
  for (const auto& skill : doc["skills"]) {
    if (!skill.contains("files") || !skill["files"].is_array()) continue;
    const std::string skillName = skill.value("name", "skill");
    for (const auto& f : skill["files"]) {
      const std::string path = f.value("path", "");
      if (!f.contains("content") || !isScript(path)) continue;
      const fs::path file = scratch / std::to_string(scripts.size()) / fs::path(path).filename();
      writeFile(file, f["content"].get<std::string>());
      scripts["[" + command + "] " + bundle.filename().string() + " skills/" + skillName + "/" +
              path] = file;
    }
  }
}

std::string report(const Findings& findings) {
  std::string out;
  for (const std::string& f : findings) out += "  " + f + "\n";
  return out;
}

nlohmann::json jsonFile(const fs::path& file) {
  return nlohmann::json::parse(readFile(file), nullptr, false);
}

// ---------------------------------------------------------------------------

TEST(SecretDamage, NothingThatIsNotACredentialChanges) {
  TempDir dir;
  const fs::path root(dir.path());
  const fs::path homeA = root / "a";  // machine A, the user's own home
  const fs::path homeB = root / "b";  // machine B for the hub, empty at first
  const fs::path homeS = root / "s";  // machine B for Codex machine sync, empty at first
  const fs::path out = root / "out";
  writeHome(homeA / ".claude", kClaudeHome);
  writeHome(homeA / ".codex", kCodexHome);
  // Python, shell and JavaScript sources of Debian and npm packages: none
  // holds a credential, all of them speak of one.
  ASSERT_GE(writePublicSkill(homeA / ".claude"), 250u) << "run scripts/setup";
  writePublicSkill(homeA / ".codex");
  for (const fs::path& p : {homeB / ".claude", homeB / ".codex", homeS / ".codex", out,
                            root / "tmp", root / "scratch"}) {
    fs::create_directories(p);
  }
  const std::string ccA = (homeA / ".claude").string();
  const std::string cxA = (homeA / ".codex").string();
  // The texts known to parse, shared by the checks of the home and of the outputs.
  std::set<std::string> parsed;
  // What the commands' own rules, beside the credential ones, alone make of
  // the home's scripts.
  std::set<std::string> ownRuleTexts;

  // The home as written is what the checks compare against: it must itself
  // parse, or nothing below means anything.
  {
    std::map<std::string, fs::path> scripts;
    scriptsBelow("home", homeA, scripts);
    ASSERT_GE(scripts.size(), 16u);
    Findings broken;
    checkScripts(scripts, root / "scratch" / "home", parsed, broken);
    ASSERT_TRUE(broken.empty()) << report(broken);
    for (const auto& [name, file] : scripts) {
      const std::string text = readFile(file);
      for (std::string own : {distillOwnRules(text), withAddresses(addressesHidden(text, false)),
                              withAddresses(addressesHidden(text, true))}) {
        if (own != text) ownRuleTexts.insert(std::move(own));
      }
    }
    std::string error;
    ASSERT_FALSE(tomlAsJson(homeA / ".codex/config.toml", error).is_null()) << error;
    ASSERT_TRUE(jsonFile(homeA / ".claude/settings.json").is_object());
  }

  const auto machine = [&](const fs::path& home) -> testing::EnvOverrides {
    return {{"HOME", home.string()},
            {"TMPDIR", (root / "tmp").string()},
            {"XDG_STATE_HOME", std::nullopt},
            {"OSTRIVEL_SYNC_HUB", std::nullopt}};
  };
  struct Step {
    std::string name;
    std::vector<std::string> args;
    fs::path home;
  };
  const fs::path bundle = out / "bundle.json";
  const fs::path scrubbed = out / "scrubbed.json";
  const fs::path migrated = out / "migrated";
  const fs::path distillClaude = out / "distill-claude";
  const fs::path distillCodex = out / "distill-codex";
  const fs::path transfer = out / "codex-transfer";
  const fs::path hubClaude = out / "hub-claude";
  const fs::path hubCodex = out / "hub-codex";
  const std::vector<Step> steps = {
      {"export", {"export", "--from", "claude-code", "--root", ccA, "--out", bundle.string()}, homeA},
      {"scrub", {"scrub", "--in", bundle.string(), "--out", scrubbed.string()}, homeA},
      {"migrate --scrub-org",
       {"migrate", "--from", "claude-code", "--to", "codex", "--src", ccA, "--dst",
        migrated.string(), "--scrub-org", "Acme"},
       homeA},
      {"distill apply (claude)",
       {"distill", "apply", "--source", "claude", "--root", ccA, "--out", distillClaude.string()},
       homeA},
      {"distill verify (claude)", {"distill", "verify", "--bundle", distillClaude.string()}, homeA},
      {"distill apply (codex)",
       {"distill", "apply", "--source", "codex", "--root", cxA, "--out", distillCodex.string()},
       homeA},
      {"distill verify (codex)", {"distill", "verify", "--bundle", distillCodex.string()}, homeA},
      {"sync export", {"sync", "export", "--root", cxA, "--out", transfer.string()}, homeA},
      {"sync apply",
       {"sync", "apply", "--in", transfer.string(), "--root", (homeS / ".codex").string()},
       homeS},
      {"sync pull",
       {"sync", "pull", "--from", "claude-code", "--root", ccA, "--hub", hubClaude.string()},
       homeA},
      {"sync push",
       {"sync", "push", "--to", "claude-code", "--root", (homeB / ".claude").string(), "--hub",
        hubClaude.string()},
       homeB},
      {"sync export-hub",
       {"sync", "export-hub", "--from", "codex", "--root", cxA, "--out", hubCodex.string()},
       homeA},
      {"sync apply-hub",
       {"sync", "apply-hub", "--in", hubCodex.string(), "--to", "codex", "--root",
        (homeB / ".codex").string()},
       homeB},
      {"doctor --support", {"doctor", "--support"}, homeA},
  };
  std::map<std::string, testing::RunResult> runs;
  for (const Step& step : steps) {
    const auto r = runOstrivel(step.args, "", machine(step.home));
    runs[step.name] = r;
    // A verify that finds problems in a bundle without a secret is a false
    // alarm, told here; the checks below still run.
    if (step.name.starts_with("distill verify")) {
      EXPECT_EQ(r.exitCode, 0) << "[" << step.name << "] reports problems\n" << r.out << r.err;
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << "[" << step.name << "] failed\n" << r.out << r.err;
  }

  // (a) No placeholder anywhere a command wrote, save the two documented
  // choices of the commands that hand a setup to other people.
  Findings placeholders;
  const Excuse inBundleSettings = [](const std::vector<std::string>& path,
                                     const std::string* before, std::string_view after) {
    return scrubChoice(path, before, after, "settings");
  };
  const Excuse inConfig = [](const std::vector<std::string>& path, const std::string* before,
                             std::string_view after) {
    return scrubChoice(path, before, after, "");
  };
  findPlaceholders("scrub", scrubbed, out, inBundleSettings, placeholders);
  findPlaceholders("migrate --scrub-org", migrated, out, inConfig, placeholders);
  findDistillPlaceholders("distill apply (claude)", distillClaude, homeA / ".claude", out,
                          placeholders);
  findDistillPlaceholders("distill apply (codex)", distillCodex, homeA / ".codex", out,
                          placeholders);
  findPlaceholders("sync export", transfer, out, {}, placeholders);
  findPlaceholders("sync apply", homeS, root, {}, placeholders);
  findPlaceholders("sync pull", hubClaude, out, {}, placeholders);
  findPlaceholders("sync push", homeB / ".claude", root, {}, placeholders);
  findPlaceholders("sync export-hub", hubCodex, out, {}, placeholders);
  findPlaceholders("sync apply-hub", homeB / ".codex", root, {}, placeholders);
  if (holdsPlaceholder(runs["doctor --support"].out)) {
    placeholders.push_back("[doctor --support] report: " + runs["doctor --support"].out);
  }
  EXPECT_TRUE(placeholders.empty()) << placeholders.size()
                                    << " redaction placeholders where no secret was:\n"
                                    << report(placeholders);

  // What `scrub` changed beside its two choices, against the bundle it read.
  Findings scrubChanges;
  {
    std::vector<std::string> path;
    diffJson("scrub", "scrubbed.json", jsonFile(bundle), jsonFile(scrubbed), path,
             inBundleSettings, scrubChanges);
  }
  EXPECT_TRUE(scrubChanges.empty()) << "scrub changed what is no credential (bundle.json → "
                                       "scrubbed.json):\n"
                                    << report(scrubChanges);

  // Between the user's own machines every file arrives unchanged. The
  // transfers that copy files copy them byte for byte, and none of these is
  // left out for its name; the hub's writer renders the bundle and may add
  // lines, but keeps every line. The platform configuration of a hub push is
  // compared by its values below.
  Findings copies;
  const std::set<std::string> configs = {"settings.json", "config.toml"};
  // A file may stay behind only by the command's own documented path rule:
  // distill lists each such file in its manifest, and Codex machine sync
  // blocks a path that names a session, history, auth, token, credential or
  // keychain, whatever the file holds.
  const auto blockedByName = [](const fs::path& manifest) {
    return [names = blockedFor(manifest, "")](const std::string& rel) {
      for (const std::string& name : names) {
        if (name == rel || (name.ends_with('/') && rel.starts_with(name))) return false;
      }
      return true;
    };
  };
  const auto notBlockedBySync = [](const std::string& rel) {
    const std::string path = lower(rel);
    for (const std::string_view word :
         {"session", "history", "auth", "token", "credential", "keychain"}) {
      if (path.find(word) != std::string::npos) return false;
    }
    return true;
  };
  compareCopies("distill apply (claude)", homeA / ".claude", distillClaude / "files",
                Carry::kDistill, blockedByName(distillClaude / "ostrivel-distill.json"), {},
                copies);
  compareCopies("distill apply (codex)", homeA / ".codex", distillCodex / "files", Carry::kDistill,
                blockedByName(distillCodex / "ostrivel-distill.json"), {}, copies);
  compareCopies("sync export", homeA / ".codex", transfer / "files", Carry::kExact, notBlockedBySync, {},
                copies);
  compareCopies("sync export → sync apply", homeA / ".codex", homeS / ".codex", Carry::kExact,
                notBlockedBySync, {}, copies);
  compareCopies("sync pull → sync push", homeA / ".claude", homeB / ".claude", Carry::kLines, {},
                configs, copies);
  compareCopies("sync export-hub → sync apply-hub", homeA / ".codex", homeB / ".codex",
                Carry::kLines, {}, configs, copies);
  EXPECT_TRUE(copies.empty()) << "files changed or left out between the user's machines:\n"
                              << report(copies);

  // (b) Every script in every output still parses.
  std::map<std::string, fs::path> scripts;
  scriptsInBundle("scrub", scrubbed, root / "scratch" / "scrub", scripts);
  scriptsInBundle("sync pull", hubClaude / "bundle.json", root / "scratch" / "hub-claude",
                  scripts);
  scriptsInBundle("sync export-hub", hubCodex / "bundle.json", root / "scratch" / "hub-codex",
                  scripts);
  scriptsBelow("migrate --scrub-org", migrated, scripts);
  scriptsBelow("distill apply (claude)", distillClaude, scripts);
  scriptsBelow("distill apply (codex)", distillCodex, scripts);
  scriptsBelow("sync export", transfer, scripts);
  scriptsBelow("sync apply", homeS / ".codex", scripts);
  scriptsBelow("sync push", homeB / ".claude", scripts);
  scriptsBelow("sync apply-hub", homeB / ".codex", scripts);
  Findings broken;
  checkScripts(scripts, root / "scratch", parsed, broken, ownRuleTexts);
  EXPECT_TRUE(broken.empty()) << broken.size() << " of " << scripts.size()
                              << " scripts no longer parse:\n"
                              << report(broken);

  // (c) The hub round trip gives machine B every setting and every MCP
  // server as machine A has them, read by python3's json and tomllib. Keys
  // the writer adds are allowed (`enabled` on a Codex server among them);
  // each of machine A's must come as it is, of the same type
  // (`model_max_output_tokens` the integer 128000).
  Findings values;
  const auto keptOf = [](const nlohmann::json& a, const nlohmann::json& b) {
    nlohmann::json kept = nlohmann::json::object();
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (b.contains(it.key())) kept[it.key()] = b[it.key()];
    }
    return kept;
  };
  {
    const auto a = jsonFile(homeA / ".claude/settings.json");
    const auto b = jsonFile(homeB / ".claude/settings.json");
    ASSERT_TRUE(b.is_object()) << "[sync push] settings.json of machine B does not parse";
    std::vector<std::string> path;
    diffJson("sync pull → sync push", "settings.json", a, keptOf(a, b), path, {}, values);
  }
  // The hub carries a Codex home's servers, not its top-level settings
  // (those travel by Codex machine sync): only the servers are compared.
  const auto codexConfig = [&](const std::string& command, const fs::path& file,
                               bool serversOnly) {
    std::string error;
    auto a = tomlAsJson(homeA / ".codex/config.toml", error);
    if (serversOnly) a = nlohmann::json{{"mcp_servers", a["mcp_servers"]}};
    const auto b = tomlAsJson(file, error);
    if (!b.is_object()) {
      values.push_back("[" + command + "] config.toml does not parse: " + error);
      return;
    }
    nlohmann::json kept = keptOf(a, b);
    if (kept.contains("mcp_servers") && kept["mcp_servers"].is_object()) {
      for (auto it = kept["mcp_servers"].begin(); it != kept["mcp_servers"].end(); ++it) {
        if (it.value().is_object()) it.value().erase("enabled");
      }
    }
    std::vector<std::string> path;
    diffJson(command, "config.toml", a, kept, path, {}, values);
  };
  codexConfig("sync export-hub → sync apply-hub", homeB / ".codex/config.toml", true);
  codexConfig("sync export → sync apply", homeS / ".codex/config.toml", false);
  EXPECT_TRUE(values.empty()) << "values machine B does not have as machine A has them:\n"
                              << report(values);
}

}  // namespace
}  // namespace ostrivel::cli
