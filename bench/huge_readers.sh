#!/usr/bin/env bash
# Peak resident memory of `ostrivel export --from TOOL` on a home that holds
# one huge file, for every reader's kinds of file: a Codex memory, prompt and
# skill, a Cline and a Roo rule, a Continue rule and prompt, a Cursor rule,
# an OpenClaw memory and skill, a Goose recipe and GOOSE.md, Zed's context
# file, an Aider conventions file, the ChatGPT and Claude.ai files and the
# Claude Code CLAUDE.md. The target is 1.2x the file plus what the same home
# needs with that file a few bytes long (measured the same way), so a reader
# holds a file's text once and cuts the item's body from it in place. Then
# the peak of `bootstrap --github` on a GitHub answer of BENCH_ANSWER_MB MB
# (millions of empty records, a hundred thousand small repositories, an
# unread member of millions of numbers) against 4x the answer plus the same
# run on a small answer: an answer is read without becoming a document.
#   bench/huge_readers.sh [BUILD_DIR]   (default build/release)
# Sizes (quick values under BENCH_QUICK=1 in brackets):
#   BENCH_READER_MB=1024 [64]   MB of the huge file (3072 for the 3 GiB case)
#   BENCH_ANSWER_MB=15 [15]     MB of the GitHub answer (the limit is 16 MiB)
#   BENCH_READERS=REGEX         only the cases whose name matches
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_init "$@"

reader_mb=${BENCH_READER_MB:-$(quick_or 64 1024)}
answer_mb=${BENCH_ANSWER_MB:-15}
only=${BENCH_READERS:-.}

# Each case: its name, the tool, the file below the root, and the text ahead
# of the body ("_" for a space, "-" for none).
cases=(
  "codex-memory codex memories/huge.md ---\nname:_huge\n---\n"
  "codex-prompt codex prompts/cmd-huge.md #_/huge\n\n"
  "codex-skill codex skills/huge/SKILL.md ---\nname:_huge\ndescription:_d\n---\n"
  "codex-agents-md codex AGENTS.md #_Notes\n\n"
  "cline-memory cline .clinerules/mem-project-huge.md #_huge\n\n"
  "roo-rule roo .roo/rules/style.md -"
  "continue-memory continue rules/mem-project-huge.md -"
  "continue-prompt continue prompts/skill-huge.md #_huge\n\n"
  "cursor-rule cursor .cursor/rules/mem-project-huge.mdc ---\nname:_huge\n---\n"
  "openclaw-memory openclaw memory/huge.md ---\nname:_huge\n---\n"
  "openclaw-skill openclaw skills/huge/SKILL.md ---\nname:_huge\ndescription:_d\n---\n"
  "goose-recipe goose recipes/agent-huge.md #_huge\n\n"
  "goose-md goose GOOSE.md #_Notes\n\n"
  "zed-context zed KESTROVE-CONTEXT.md #_Notes\n\n"
  "aider-conventions aider CONVENTIONS.md #_Notes\n\n"
  "chatgpt-instructions chatgpt CHATGPT-CUSTOM-INSTRUCTIONS.md #_Notes\n\n"
  "chatgpt-memory chatgpt CHATGPT-MEMORY.md -"
  "claude-ai-project claude-ai CLAUDE-AI-PROJECT.md #_Notes\n\n"
  "claude-code-claude-md claude-code CLAUDE.md #_Notes\n\n"
)

# export_peak TOOL ROOT: sets MEASURED_KIB for an export of ROOT.
export_peak() {
  rm -f "$WORK/out.json"
  warm "$2"
  measure "$BIN" export --from "$1" --root "$2" --out "$WORK/out.json"
  rm -f "$WORK/out.json"
}

bytes=$((reader_mb * 1024 * 1024))
for c in "${cases[@]}"; do
  read -r name tool file head <<<"$c"
  [[ $name =~ $only ]] || continue
  [[ $head == - ]] && head=
  head=${head//_/ }
  mkdir -p "$(dirname "$WORK/small/$file")" "$(dirname "$WORK/huge/$file")"
  { printf -- "$head"; printf 'Say why.\n'; } >"$WORK/small/$file"
  { printf -- "$head"; lines "$bytes"; } >"$WORK/huge/$file"
  export_peak "$tool" "$WORK/small"
  base=$MEASURED_KIB
  export_peak "$tool" "$WORK/huge"
  peak=$MEASURED_KIB
  rm -rf "$WORK/small" "$WORK/huge"
  result "$name: export peak RSS, one $(mib "$bytes") file" \
    "$(printf '%.2fx the file (%s)' "$(calc "$peak * 1024 / $bytes")" "$(mib $((peak * 1024)))")" \
    "<= 1.2x + $(mib $((base * 1024)))" "$peak * 1024 <= 1.2 * $bytes + $base * 1024"
done

# The GitHub answers, served by a local server that answers every other
# request of the run with an empty list.
cat >"$WORK/serve.py" <<'PY'
import http.server, json, os, sys
shape, size, portfile = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if shape == "empty-records":
    body = "[" + ",".join(["{}"] * (size // 3)) + "]"
elif shape == "small-repos":
    one = json.dumps({"name": "r", "full_name": "x/r", "language": "C", "topics": ["a"],
                      "stargazers_count": 1, "fork": False, "archived": False,
                      "updated_at": "2024-01-01T00:00:00Z"}, separators=(",", ":"))
    body = "[" + ",".join([one] * (size // (len(one) + 1))) + "]"
elif shape == "unread-member":
    body = '[{"name":"r","full_name":"x/r","pad":[' + ",".join(["0"] * (size // 2)) + "]}]"
else:
    body = "[{}]"
body = body.encode()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/users/x/repos"):
            b = body
        elif self.path.startswith("/users/x"):
            b = b'{"login":"x"}'
        elif self.path.startswith("/search"):
            b = b'{"items":[]}'
        else:
            b = b"[]"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(b)))
        self.end_headers()
        self.wfile.write(b)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
open(portfile + ".tmp", "w").write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
PY

# github_peak SHAPE: sets MEASURED_KIB for a bootstrap whose repository list
# is SHAPE.
github_peak() {
  rm -f "$WORK/port"
  python3 "$WORK/serve.py" "$1" "$answer_bytes" "$WORK/port" &
  local pid=$! tries=0
  while [[ ! -s $WORK/port ]] && ((tries++ < 300)); do sleep 0.1; done
  OSTRIVEL_GITHUB_API_URL=http://127.0.0.1:$(cat "$WORK/port") \
    measure "$BIN" bootstrap --github x --out "$WORK/b.json"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -f "$WORK/b.json" "$WORK/port"
}

answer_bytes=$((answer_mb * 1024 * 1024))
if [[ github-answer =~ $only || $only == . ]]; then
  github_peak small
  base=$MEASURED_KIB
  for shape in empty-records small-repos unread-member; do
    github_peak "$shape"
    peak=$MEASURED_KIB
    result "github $shape: bootstrap peak RSS, $(mib "$answer_bytes") answer" \
      "$(printf '%.2fx the answer (%s)' "$(calc "$peak * 1024 / $answer_bytes")" \
        "$(mib $((peak * 1024)))")" \
      "<= 4x + $(mib $((base * 1024)))" "$peak * 1024 <= 4 * $answer_bytes + $base * 1024"
  done
fi
bench_finish
