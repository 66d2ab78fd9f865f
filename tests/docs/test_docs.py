"""The few facts in the documents that drift when the code changes: every
build setting has its row (with the default the build gives it), and the
README's endpoint table lists exactly the routes the service registers."""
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
