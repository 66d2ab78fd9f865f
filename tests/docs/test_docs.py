"""The facts in the documents that drift when the code changes: every build
setting has its row (with the default the build gives it); the README's
endpoint table lists exactly the routes the service registers; every log line
the catalogue quotes, and every answer the documents show, is one the code can
write; every reg command reaches the registry view the service reads; and the
exam client's C++ check of the real service links; every command in the
administrator's documents runs as written; ARCHITECTURE.md names every source."""
import json
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def cmake_settings():
    """PELLOMAR_* cache variables and options of the build, with their defaults."""
    found = {}
    for f in [ROOT / "CMakeLists.txt", *sorted((ROOT / "cmake").glob("*.cmake"))]:
        text = f.read_text()
        for name, default in re.findall(r'^\s*set\((PELLOMAR_[A-Z0-9_]+)\s+"([^"]*)"\s+CACHE', text, re.M):
            found[name] = default
        for name, default in re.findall(r'^\s*option\((PELLOMAR_[A-Z0-9_]+)\s+"[^"]*"\s+(ON|OFF)\)', text, re.M):
            found[name] = default
    return found


def table_rows(text, header):
    """The rows of the markdown table whose header row starts with `header`, as cell lists."""
    rows, inside = [], False
    for line in text.splitlines():
        if line.startswith(header):
            inside = True
            continue
        if inside:
            if not line.startswith("|"):
                inside = False
                continue
            cells = [c.strip() for c in line.strip("|").split("|")]
            if not set(cells[0]) <= set("-: "):
                rows.append(cells)
    return rows


def test_every_build_setting_has_its_row_with_its_default():
    settings = cmake_settings()
    assert len(settings) >= 10, settings
    doc = (ROOT / "docs" / "build-release.md").read_text()
    rows = {re.sub(r"`", "", r[0]): r for r in table_rows(doc, "| setting | who |")}
    release = (ROOT / "scripts" / "release.sh").read_text()
    package = set(re.search(r'PACKAGE_SETTINGS="([^"]*)"', release).group(1).split())
    vendor = set(re.search(r'VENDOR_SETTINGS="([^"]*)"', release, re.S).group(1).split())

    assert set(settings) <= set(rows), f"settings without a row: {sorted(set(settings) - set(rows))}"
    assert set(rows) - set(settings) == package, f"rows naming no setting: {sorted(set(rows) - set(settings) - package)}"
    for name, default in settings.items():
        cell = rows[name][3]
        if default == "":
            assert cell == "empty", (name, cell)
        elif name == "PELLOMAR_ALLOWED_ORIGINS":
            assert "PELLOMAR_EXAM_SERVER" in cell, cell  # its default follows the exam server
        else:
            assert cell.startswith(f"`{default}`"), (name, default, cell)
    # Who may set what: the release script's list is the table's "vendor" rows.
    assert {n for n, r in rows.items() if r[1] == "vendor"} == vendor | package


def registered_routes():
    routes = set()
    for f in (ROOT / "src").rglob("*.cpp"):
        text = f.read_text()
        groups = dict(re.findall(r'auto (\w+) = router\.Group\("([^"]*)"\)', text))
        for obj, method, path in re.findall(r'\b(\w+)\.(GET|POST|PUT|DELETE|PATCH)\("([^"]*)"', text):
            if obj == "router" or obj in groups:
                routes.add((method, groups.get(obj, "") + path))
    return routes


def test_the_readme_endpoint_table_lists_the_registered_routes():
    routes = registered_routes()
    assert ("GET", "/") in routes and len(routes) >= 7, routes
    readme = (ROOT / "README.md").read_text()
    listed = {(r[1], r[0].strip("`")) for r in table_rows(readme, "| endpoint | method |")}
    assert listed == routes, f"missing: {sorted(routes - listed)}, not registered: {sorted(listed - routes)}"
    api = (ROOT / "docs" / "api.md").read_text()
    for method, path in routes:
        assert f"{method} {path}" in api, f"docs/api.md does not describe {method} {path}"


# ------------------------------------------------------------------ quoted lines and answers

# Words that stand for a value in a quoted line or answer (in capitals, as the
# documents write them); numbers are values too. Everything else must be text
# the program writes.
PLACEHOLDERS = {"N", "M", "S", "P", "K", "X", "TEXT", "NAME", "URL", "PID", "ADDRESS", "LOCAL", "REMOTE",
                "PRODUCTNAME", "DOMAIN", "USER", "CAUSE", "PATH", "TEMP", "VERSION", "TIME", "BRANCH", "COMMIT",
                "VALUE", "NAMES", "SIGNAL", "VENDOR", "HYPERVISOR", "HOST"}
PLACE = re.compile(r"\b(?:" + "|".join(sorted(PLACEHOLDERS, key=len, reverse=True)) + r")\b|\d+|\.\.\.|…")
LITERAL = re.compile(r'(?:u8|L|u|U)?"((?:[^"\\\n]|\\.)*)"')


def _unescape(body):
    if "\\" not in body:
        return body
    out, i = bytearray(), 0
    raw = body.encode()
    simple = {ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t", ord("\\"): b"\\", ord('"'): b'"', ord("'"): b"'"}
    while i < len(raw):
        if raw[i] == ord("\\") and i + 1 < len(raw):
            nxt = raw[i + 1]
            if nxt == ord("x"):
                j = i + 2
                while j < len(raw) and chr(raw[j]) in "0123456789abcdefABCDEF":
                    j += 1
                out.append(int(raw[i + 2:j], 16) & 0xFF)
                i = j
                continue
            out += simple.get(nxt, bytes([nxt]))
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return out.decode(errors="replace")


def code_literals():
    """The string literals of the program's sources, adjacent ones joined."""
    found = set()
    for f in sorted((ROOT / "src").rglob("*")):
        if f.suffix not in (".cpp", ".h"):
            continue
        text = re.sub(r"^\s*#\s*include.*$", "", f.read_text(), flags=re.M)
        # Comments quote texts too: drop them, leaving strings and characters as they are.
        text = re.sub(r'("(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\')|//[^\n]*|/\*.*?\*/',
                      lambda m: m.group(1) or " ", text, flags=re.S)
        current, end = None, None
        for m in LITERAL.finditer(text):
            piece = _unescape(m.group(1))
            if current is not None and not text[end:m.start()].strip():
                current += piece
            else:
                if current:
                    found.add(current)
                current = piece
            end = m.end()
        if current:
            found.add(current)
    # A line ends a text, and a printf conversion stands for a value.
    return {piece for lit in found for piece in re.split(r"\n|%[-+ #0-9.]*(?:l|ll|z|h)?[sdiuxXfgc]", lit) if piece}


LITERALS = code_literals()


def producible(fragment, from_start=False, to_end=False):
    """Whether the program can write this text: literals joined as they stand
    or by one blank (the joining blank of a line's operands). from_start: the
    text begins where a literal begins; to_end: it ends where one ends (the
    text beside a value, which the code puts between literals)."""
    n = len(fragment)
    if not from_start:
        if any(fragment in lit and (not to_end or lit.endswith(fragment)) for lit in LITERALS):
            return True
        todo = [k for k in range(1, n) if any(lit.endswith(fragment[:k]) for lit in LITERALS)]
    else:
        todo = [0]
    seen = set(todo)
    while todo:
        i = todo.pop()
        for j in {i, i + 1} if i < n and fragment[i] == " " else {i}:
            rest = fragment[j:]
            if not rest:
                return True
            if not to_end and any(lit.startswith(rest) for lit in LITERALS):
                return True
            for lit in LITERALS:
                k = j + len(lit)
                # A one-character literal (a bracket, a colon) only beside a value or an end.
                if len(lit) < 2 and 0 < j and k < n:
                    continue
                if lit and rest.startswith(lit) and k not in seen:
                    if k == n:
                        return True
                    seen.add(k)
                    todo.append(k)
    return False


def _bad_parts(parts, values):
    """The text parts (between values) the program cannot write."""
    bad = []
    for i, part in enumerate(parts):
        text = part.strip()
        if not text:
            continue
        before = values[i - 1] if i > 0 else ""  # "": the start of the line
        after = values[i] if i < len(values) else ""
        lead = part[:len(part) - len(part.lstrip())]
        trail = part[len(part.rstrip()):]
        # A literal may hold the blank beside a value, or leave it to the joining blank.
        heads = {"", " ", lead} | ({before[-k:] + lead for k in range(1, len(before))} if before.isdigit() else set())
        tails = {"", " ", trail} | ({trail + after[:k] for k in range(1, len(after))} if after.isdigit() else set())
        from_start, to_end = before not in ("...", "…"), after not in ("...", "…")
        if not any(producible(h + text + t, from_start, to_end) for h in heads for t in tails):
            bad.append(text)
    return bad


def unproducible(quoted):
    """The pieces of a quoted line that the program cannot write. A value (a
    placeholder, or a number the code computes) stands between two literals,
    so the text beside it must end or begin where a literal does (a number
    may also begin or end inside one: U+00 then 67); a number may as well be
    literal text; an ellipsis stands for any text."""
    tokens = re.split("(" + PLACE.pattern + ")", quoted)  # text, value, text, value, ...
    numbers = [i for i in range(1, len(tokens), 2) if tokens[i].isdigit()][:8]
    best = None
    for mask in range(1 << len(numbers)):
        as_text = {numbers[b] for b in range(len(numbers)) if mask >> b & 1}
        parts, values, current = [], [], tokens[0]
        for i in range(1, len(tokens), 2):
            if i in as_text:
                current += tokens[i] + tokens[i + 1]
            else:
                parts.append(current)
                values.append(tokens[i])
                current = tokens[i + 1]
        parts.append(current)
        bad = _bad_parts(parts, values)
        if not bad:
            return []
        if best is None or len(bad) < len(best):
            best = bad
    return best


def without_examples(cell):
    """The cell without its examples: each "(e.g. ...)" to its closing bracket."""
    while (start := cell.find("(e.g.")) >= 0:
        depth, end = 0, start
        for end in range(start, len(cell)):
            depth += {"(": 1, ")": -1}.get(cell[end], 0)
            if depth == 0:
                break
        cell = cell[:start] + cell[end + 1:]
    return cell


def catalogue_lines():
    """(document, line) for every line quoted in the first column of a table
    whose header is "| line |" (operate.md's catalogue), examples after "e.g." left out."""
    found = []
    for doc in sorted((ROOT / "docs").glob("*.md")):
        for row in table_rows(doc.read_text(), "| line |"):
            cell = without_examples(row[0])
            found += [(doc.name, span) for span in re.findall(r"`([^`]+)`", cell)]
    return found


def test_the_check_of_quoted_text_can_fail():
    assert producible("keyboard hook lost, installed again", True, True)
    assert not producible("keyboard hook lost, installed anew")
    assert not producible("keyboard hook lost", True, True)  # a literal's beginning, not all of it
    assert unproducible("app lost file2") == [] and unproducible("hex: odd length hex 5 string") != []
    assert unproducible("win 7 vista rdp ban") == [] and unproducible("hex: invalid byte: U+0067 'X'") == []
    assert unproducible("taskkill err: .Maybe the user has closeed the app. exit status N") == []
    assert unproducible("taskkill error: .Maybe the user has closed the app. exit status N") != []


def test_every_catalogued_log_line_is_one_the_code_writes():
    lines = catalogue_lines()
    assert len(lines) > 50, lines
    bad = [(doc, line, unproducible(line)) for doc, line in lines if unproducible(line)]
    assert not bad, "quoted lines the program cannot write:\n" + "\n".join(map(str, bad))


def quoted_answers():
    """The JSON objects the documents show as answers: lines of code blocks
    that begin with '{', a note after the object left out."""
    found = []
    for doc in sorted((ROOT / "docs").glob("*.md")):
        for block in re.findall(r"^```[a-z]*\n(.*?)^```", doc.read_text(), flags=re.M | re.S):
            for line in block.splitlines():
                line = line.strip()
                if line.startswith('{"'):
                    found.append((doc.name, json.JSONDecoder().raw_decode(line)[0]))
    return found


# Windows' own error texts, which answers carry as they are.
SYSTEM_TEXTS = {"File not found.", "Access is denied."}


def test_every_quoted_answer_is_one_the_code_gives():
    answers = quoted_answers()
    assert len(answers) > 15, answers
    bad = []
    for doc, answer in answers:
        for key, value in answer.items():
            if key not in LITERALS:
                bad.append((doc, answer, f"no member {key!r}"))
            if key in ("status", "result") and isinstance(value, str) and value and value not in LITERALS:
                bad.append((doc, answer, f"no {key} {value!r}"))
            if key == "msg" and value not in SYSTEM_TEXTS:
                # URLs and quoted values in a message are data.
                text = re.sub(r"'[^']*'", "'X'", re.sub(r'"[^"]*"', '"X"', value))
                if unproducible(text):
                    bad.append((doc, answer, unproducible(text)))
    assert not bad, "answers the program cannot give:\n" + "\n".join(map(str, bad))


def test_every_reg_command_reaches_the_64_bit_view():
    """A 32-bit script host (Intune's) writes into WOW6432Node without /reg:64,
    and the service reads the 64-bit view."""
    commands = []
    for doc in sorted((ROOT / "docs").glob("*.md")) + [ROOT / "README.md"]:
        text = doc.read_text()
        # A command in the text may wrap inside its code span; Markdown shows it on one line.
        spans = [s.replace("\n", " ") for s in re.findall(r"(?<!`)`([^`]+)`(?!`)", FENCE.sub("", text))]
        lines = [line for _, body in fenced_blocks(text) for line in body.splitlines()]
        commands += [(doc.name, c) for piece in spans + lines
                     for c in re.findall(r"\breg (?:add|delete|query) [^\n`]*", piece)]
    assert len(commands) > 3, commands
    assert [c for c in commands if "/reg:64" not in c[1]] == []


def test_the_client_check_in_cpp_links_as_documented(tmp_path):
    """The C++ check builds into a program with the libraries api.md names
    beside it, and says why it does not trust a listener."""
    import shutil
    import subprocess
    import pytest
    api = (ROOT / "docs" / "api.md").read_text()
    [snippet] = re.findall(r"^```cpp\n(.*?)^```", api, flags=re.M | re.S)
    for call in ("GetExtendedTcpTable", "QueryServiceStatusEx", "QueryServiceConfigW", "ERROR_INSUFFICIENT_BUFFER"):
        assert call in snippet, call
    for reason in ("NotInstalled", "Disabled", "Stopped", "NoListener", "AnotherListener"):
        assert reason in snippet, reason
    [named] = re.findall(r"^C\+\+ \(link (.*?)\):", api, flags=re.M | re.S)
    libraries = re.findall(r"`(\w+)\.lib`", named)
    assert {"ws2_32", "iphlpapi"} <= set(libraries), named
    compiler = shutil.which("x86_64-w64-mingw32-g++-posix") or shutil.which("x86_64-w64-mingw32-g++")
    if not compiler:
        pytest.skip("no MinGW-w64 compiler (x86_64-w64-mingw32-g++-posix): the C++ check is not built")
    (tmp_path / "check.cpp").write_text(snippet + "\nint main() { return static_cast<int>(CheckListener()); }\n")
    r = subprocess.run([compiler, "-std=c++17", "-Wall", "-Wextra", "-Werror", "-static", str(tmp_path / "check.cpp"),
                        "-o", str(tmp_path / "check.exe")] + [f"-l{lib}" for lib in libraries],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "check.exe").stat().st_size > 0


# ------------------------------------------------------------------ the catalogue, from the code's side

CALL = re.compile(r"\b(?:LogLine|ConsoleLine)\(")


def _first_argument(text, start):
    """The text of a call's first argument, from just after its opening bracket."""
    depth, i = 0, start
    while i < len(text):
        ch = text[i]
        if ch in "\"'":
            end = re.compile(r'"(?:\\.|[^"\\\n])*"' if ch == '"' else r"'(?:\\.|[^'\\\n])*'").match(text, i)
            i = end.end() if end else i + 1
            continue
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                return text[start:i]
            depth -= 1
        elif ch == "," and depth == 0:
            return text[start:i]
        i += 1
    return text[start:]


def line_constants():
    """Named texts of the sources (constexpr ... kName = "..." or kName[] = "..."), by name."""
    found = {}
    for f in (ROOT / "src").rglob("*"):
        if f.suffix in (".cpp", ".h"):
            for name, body in re.findall(r'\b(k\w+)(?:\[\])?\s*=\s*(?:u8|L)?"((?:\\.|[^"\\\n])*)"\s*;', f.read_text()):
                found[name] = _unescape(body)
    return found


def logged_starts():
    """(file:line, text) for every LogLine or ConsoleLine call of src/ whose first
    argument holds a fixed text: its first string literal or named text."""
    constants = line_constants()
    found = []
    for f in sorted((ROOT / "src").rglob("*")):
        if f.suffix not in (".cpp", ".h"):
            continue
        text = re.sub(r'("(?:\\.|[^"\\\n])*")|//[^\n]*|/\*.*?\*/', lambda m: m.group(1) or " ", f.read_text(), flags=re.S)
        for m in CALL.finditer(text):
            arg = _first_argument(text, m.end())
            for piece in re.finditer(r'(?:u8|L)?"((?:\\.|[^"\\\n])*)"|\b(?:\w+::)*(k\w+)\b', arg):
                value = _unescape(piece.group(1)) if piece.group(1) is not None else constants.get(piece.group(2))
                if value is not None:
                    found.append((f"{f.relative_to(ROOT)}:{text.count(chr(10), 0, m.start()) + 1}", value.strip()))
                    break
    return found


def uncatalogued(starts, catalogued):
    """The starts that begin no catalogued line."""
    return [(where, text) for where, text in starts if text and not any(c.startswith(text) for c in catalogued)]


def test_every_line_the_code_writes_has_its_catalogue_row():
    starts = logged_starts()
    texts = {t for _, t in starts}
    # The calls with a named text and those with a literal inside an expression are found too.
    assert {"exam lock agent replaced:", "http:", "override: HKLM\\Software\\Pellomar\\", "xxxx"} <= texts, texts
    assert len(starts) > 50, starts
    catalogued = [line for doc, line in catalogue_lines() if doc == "operate.md"]
    missing = uncatalogued(starts, catalogued)
    assert not missing, "lines the code writes that docs/operate.md's catalogue lacks:\n" + "\n".join(
        f"{where}: {text!r}" for where, text in missing)


def test_the_catalogue_check_names_the_line_it_lacks(tmp_path):
    source = ('constexpr const char* kGoneLine = "gone away:";\n'
              'void f() { base::LogLine(kGoneLine, 3); base::LogLine(std::string("listed ") + x); '
              'base::ConsoleLine(flag ? "odd, " : "even"); base::LogLine(name); }\n')
    text = re.sub(r'("(?:\\.|[^"\\\n])*")|//[^\n]*', lambda m: m.group(1) or " ", source)
    args = [_first_argument(text, m.end()) for m in CALL.finditer(text)]
    assert args == ["kGoneLine", 'std::string("listed ") + x', 'flag ? "odd, " : "even"', "name"]
    starts = [("a.cpp:2", "gone away:"), ("a.cpp:2", "listed"), ("a.cpp:2", "odd,")]
    assert uncatalogued(starts, ["listed N things", "odd, TEXT"]) == [("a.cpp:2", "gone away:")]


# ------------------------------------------------------------------ commands run as written on Windows

ADMIN_DOCS = [ROOT / "README.md", ROOT / "docs" / "deploy.md", ROOT / "docs" / "operate.md", ROOT / "docs" / "api.md"]
FENCE = re.compile(r"^([ \t]*)```([\w+-]*)[ \t]*\n(.*?)^[ \t]*```", re.M | re.S)
SHELLS = {"cmd", "powershell"}


def fenced_blocks(text):
    """(language, body) of every fenced block, indented ones too."""
    return [(lang, body) for _, lang, body in FENCE.findall(text)]


def _outside_quotes_and_brackets(line):
    line = re.sub(r"'[^']*'|\"[^\"]*\"", " ", line)
    while True:
        shorter = re.sub(r"\([^()]*\)|\{[^{}]*\}|\[[^\[\]]*\]", " ", line)
        if shorter == line:
            return line
        line = shorter


def command_traps(lang, body):
    """What keeps a command block from running as written on Windows."""
    traps = []
    lines = [ln.strip() for ln in body.splitlines() if ln.strip() and not ln.strip().startswith(("#", "rem ", "REM "))]
    for i, line in enumerate(lines):
        if re.search(r"(?:^|[\s;&|(])sc\s", line):
            traps.append(f"bare sc (PowerShell's Set-Content alias): {line}")
        waits = re.search(r"\bstart\s+(?:\"[^\"]*\"\s+)?/wait\b", line, re.I) or (
            "Start-Process" in line and re.search(r"\s-Wait\b", line))
        if re.search(r"\bmsiexec(?:\.exe)?\b", line, re.I) and not waits and i + 1 < len(lines):
            traps.append(f"msiexec returns at once, before the next command: {line}")
        if lang == "powershell":
            for token in re.findall(r"\S*\w,\w\S*", _outside_quotes_and_brackets(line)):
                traps.append(f"unquoted comma argument (PowerShell makes it an array): {token}")
            for guid in re.findall(r"\{[0-9A-Fa-f-]{36}\}", re.sub(r"'[^']*'|\"[^\"]*\"", " ", line)):
                traps.append(f"unquoted braces (PowerShell makes them a script block): {guid}")
    return traps


def test_the_command_checks_catch_each_trap():
    cases = [
        ("cmd", "sc stop Pellomar\n", 1),
        ("powershell", "sc.exe stop Pellomar\n", 0),
        ("cmd", "msiexec /i pellomar.msi /qn\nsc.exe stop Pellomar\n", 1),
        ("cmd", 'start "" /wait msiexec /i pellomar.msi /qn\nsc.exe stop Pellomar\n', 0),
        ("cmd", "msiexec /i pellomar.msi /qn\n", 0),
        ("powershell", "Start-Process msiexec.exe -ArgumentList '/i pellomar.msi /qn' -Wait\nsc.exe query Pellomar\n", 0),
        ("powershell", "Start-Process msiexec.exe -ArgumentList '/i pellomar.msi /qn'\nsc.exe query Pellomar\n", 1),
        ("powershell", "msiexec /i pellomar.msi /qn ADDLOCAL=Complete,RunAtLogon\n", 1),
        ("powershell", "msiexec /i pellomar.msi /qn 'ADDLOCAL=Complete,RunAtLogon'\n", 0),
        ("cmd", "msiexec /i pellomar.msi /qn ADDLOCAL=Complete,RunAtLogon\n", 0),
        ("powershell", "$x.InvokeMember('A', 'B', $null, $i, @('{D5787A0F-9770-4ADE-81EE-3F842A9D32C9}'))\n", 0),
        ("powershell", "msiexec /x {D5787A0F-9770-4ADE-81EE-3F842A9D32C9} /qn\n", 1),
        ("powershell", "msiexec /x '{D5787A0F-9770-4ADE-81EE-3F842A9D32C9}' /qn\n", 0),
    ]
    for lang, body, count in cases:
        assert len(command_traps(lang, body)) == count, (lang, body, command_traps(lang, body))


def test_every_command_block_names_its_shell_and_runs_as_written():
    bad, shells = [], set()
    for doc in ADMIN_DOCS:
        text = doc.read_text()
        for lang, body in fenced_blocks(text):
            if not lang:
                bad.append((doc.name, "a block without its language", body.splitlines()[:1]))
            if lang in SHELLS:
                shells.add(lang)
                bad += [(doc.name, trap) for trap in command_traps(lang, body)]
        # Commands in the text run as written too.
        bad += [(doc.name, f"bare sc: {span}") for span in re.findall(r"`(sc [^`]*)`", text)]
    assert shells == SHELLS
    assert not bad, "commands that do not run as written on Windows:\n" + "\n".join(map(str, bad))


# ------------------------------------------------------------------ ARCHITECTURE.md names every source

SOURCE_SUFFIXES = (".cpp", ".h", ".inc", ".in", ".manifest")
SRC_FOLDERS = {p.name for p in (ROOT / "src").iterdir() if p.is_dir()}
GENERATED = {"settings.h", "ver_stamp.cpp", "link_check_main.cpp"}  # written by the build, not in src/


def _expand(token):
    m = re.fullmatch(r"(.*)\{([^{}]*)\}(.*)", token)
    return [m.group(1) + alt + m.group(3) for alt in m.group(2).split(",")] if m else [token]


def named_sources(text):
    """(token, path or None) for every backticked source file name of the
    text: a name with a folder is relative to src/ (or to the repository when
    its folder is no source folder); a bare name belongs to the folder whose
    bullet (**NAME/**) it stands under, else to any folder of src/."""
    found, folder = [], None
    for line in text.splitlines():
        if line.startswith("#"):
            folder = None
        m = re.match(r"- \*\*(root|\w+/)\*\*", line)
        if m:
            folder = m.group(1).rstrip("/")
        for token in re.findall(r"`([^`\s]+)`", line):
            for name in _expand(token.strip("\"'")):
                if "<" in name or "*" in name or not name.endswith(SOURCE_SUFFIXES):
                    continue
                if "/" in name:
                    top = name.split("/")[0]
                    found.append((name, (ROOT / "src" / name) if top in SRC_FOLDERS else ROOT / name))
                elif folder == "root":
                    found.append((name, ROOT / "src" / name))
                elif folder in SRC_FOLDERS:
                    found.append((name, ROOT / "src" / folder / name))
                elif folder:
                    found.append((name, ROOT / folder / name))
                else:
                    matches = sorted((ROOT / "src").rglob(name))
                    found.append((name, matches[0] if matches else None))
    return found


def test_architecture_names_every_source_and_only_sources_that_exist():
    text = (ROOT / "docs" / "ARCHITECTURE.md").read_text()
    named = named_sources(text)
    gone = sorted({token for token, path in named if token not in GENERATED and (path is None or not path.exists())})
    sources = {p for p in (ROOT / "src").rglob("*") if p.is_file() and p.name.endswith(SOURCE_SUFFIXES)}
    unnamed = sorted(str(p.relative_to(ROOT / "src")) for p in sources - {path for _, path in named})
    assert not gone and not unnamed, (f"docs/ARCHITECTURE.md names files that do not exist: {gone}\n"
                                      f"and does not name these files of src/: {unnamed}")


def test_the_architecture_check_resolves_names_by_their_bullet():
    text = ("- **base/** (all):\n  - `ascii.{h,cpp}` text; `win/common.h` too\n"
            "- **root**: `main.cpp`\n## Other\n`lock.cpp` and `tests/unit/exam_fake.h`, `<build>/x.h`\n"
            "- **Answers**: `scan.cpp`\n")
    got = {(t, p.relative_to(ROOT).as_posix() if p else None) for t, p in named_sources(text)}
    assert got == {("ascii.h", "src/base/ascii.h"), ("ascii.cpp", "src/base/ascii.cpp"),
                   ("win/common.h", "src/win/common.h"), ("main.cpp", "src/main.cpp"),
                   ("lock.cpp", "src/exam/lock.cpp"), ("tests/unit/exam_fake.h", "tests/unit/exam_fake.h"),
                   ("scan.cpp", "src/checker/scan.cpp")}, got
