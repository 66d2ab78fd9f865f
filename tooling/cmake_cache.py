"""Settings of a build, read from the CMakeCache.txt of its build folder."""
import re
from pathlib import Path


def cache_value(build, name, default=None):
    """The value of NAME in BUILD/CMakeCache.txt, or default when the file or the entry is missing."""
    cache = Path(build) / "CMakeCache.txt"
    if cache.exists():
        m = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", cache.read_text(errors="replace"), re.M)
        if m:
            return m.group(1)
    return default
