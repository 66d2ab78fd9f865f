"""The project's Python tooling, shared by the end-to-end tests (tests/e2e), the
benchmarks (bench/) and the helper scripts (scripts/): the Wine harness, the load
run, the exam client's cipher, the CMake-cache reader and the Wine prefix.

Imported from the repository root: pytest adds it (pytest.ini's pythonpath), and
the benchmarks run as modules from there (`python3 -m bench.soak`)."""
