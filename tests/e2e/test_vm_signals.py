"""The virtual-machine check of the real pellomar.exe under Wine, judged by
what the machine it runs on really is. Wine runs the program's CPUID
instruction on the host's processor, so the expected verdict follows the
host's own view, read here natively: the `hypervisor` flag of /proc/cpuinfo
and CPUID leaf 0x40000000. A build with PELLOMAR_VM_SIGNALS (the release
preset) answers `vm` on a guest and names the CPU signal that decided; the
default build answers as it always did, by the video controller alone.
scripts/check_release.sh runs this file against a production build."""
import ctypes
import mmap
import re

import pytest

from tooling import harness
from test_checker_canenter import ROUTE, param, setup  # noqa: F401 (setup is a fixture)

pytestmark = pytest.mark.production
VM_SIGNALS = harness.cache_flag("PELLOMAR_VM_SIGNALS", "OFF")

# push rbx; mov eax, edi; xor ecx, ecx; cpuid; mov [rsi], eax; mov [rsi+4], ebx;
# mov [rsi+8], ecx; mov [rsi+12], edx; pop rbx; ret
_CPUID_CODE = bytes.fromhex("53 89f8 31c9 0fa2 8906 895e04 894e08 89560c 5b c3")


def host_cpuid(leaf):
    """EAX, EBX, ECX, EDX of CPUID LEAF (sub-leaf 0) on this host's processor."""
    page = mmap.mmap(-1, mmap.PAGESIZE, prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
    page.write(_CPUID_CODE)
    code = ctypes.c_char.from_buffer(page)
    regs = (ctypes.c_uint32 * 4)()
    ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_void_p)(ctypes.addressof(code))(leaf, ctypes.addressof(regs))
    del code
    page.close()
    return tuple(regs)


def vendor(leaf):
    _, ebx, ecx, edx = host_cpuid(leaf)
    return b"".join(r.to_bytes(4, "little") for r in (ebx, ecx, edx))


def shown(raw):
    """A vendor as the service's log and report show it."""
    raw = raw.rstrip(b"\0")
    out = ""
    for b in raw:
        c = chr(b)
        out += "\\" + c if c in '"\\' else c if 0x20 <= b < 0x7F else f"\\x{b:02x}"
    return f'"{out}"'


class HostView:
    """What this host's processor says of itself."""

    def __init__(self):
        with open("/proc/cpuinfo") as f:
            flags = next(line for line in f if line.startswith("flags")).split()
        self.hypervisor_flag = "hypervisor" in flags
        self.vendor = vendor(0x40000000)
        self.root_partition = self.vendor == b"Microsoft Hv" and bool(host_cpuid(0x40000003)[1] & 1)
        # The service's rule: the hypervisor bit, or Hyper-V's vendor, without the root's privilege.
        self.guest = (self.hypervisor_flag or self.vendor == b"Microsoft Hv") and not self.root_partition


HOST = HostView()


def test_the_host_view_agrees_with_cpuid():
    # The kernel's flag is CPUID leaf 1's ECX bit 31, as the service reads it.
    assert HOST.hypervisor_flag == bool(host_cpuid(1)[2] >> 31 & 1)


def decision(svc):
    svc.wait_for(rb"GPU:= [^\n]*\n", stream="err")
    if VM_SIGNALS:
        svc.wait_for(rb"(is in vm, decided by|not in vm:) [^\n]*\n", stream="err")
    return svc.err().decode(errors="replace")


def test_the_verdict_follows_the_host(setup):
    svc, client, srv = setup()
    srv.routes[ROUTE] = (200, b"a=b")
    answer = client.check("t", srv.base)
    err = decision(svc)
    if not VM_SIGNALS:
        # The video controller alone judges, as it always did: Wine's adapter is no VMware one.
        assert answer == {"status": "ok", "result": "exam", "token": param("t")}, answer
        assert "vm signals:" not in err and "is in vm" not in err, err
        return
    signals = re.search(r"vm signals: ([^\n]*)\n", err).group(1)
    # Every signal is named, whether it could be read under Wine or not.
    for name in ("video controller", "cpu vendor", "cpu second vendor", "cpu partition", "cpu hypervisor bit",
                 "smbios", "acpi", "pci"):
        assert f"{name}: " in signals, signals
    assert f"cpu vendor: {shown(HOST.vendor)}" in signals, signals
    assert f"cpu hypervisor bit: {'set' if HOST.hypervisor_flag else 'clear'}" in signals, signals
    if HOST.guest:
        assert answer == {"status": "ok", "result": "vm", "msg": "", "token": param("t")}, answer
        assert re.search(r"is in vm, decided by cpu [^\n]*\n", err), err
        assert srv.requests == []  # the exam server is not contacted on a virtual machine
    else:
        # A physical host: no CPU signal of a guest; what the firmware says decides.
        assert not re.search(r"is in vm, decided by cpu ", err), err


@pytest.mark.skipif(not VM_SIGNALS, reason="this build judges the video controller alone")
def test_diagnose_names_the_hypervisor_vendor_and_the_deciding_rule(wine):
    r = wine.run(harness.EXE, "--diagnose", "http://127.0.0.1:9", timeout=120, env={"PELLOMAR_MODE": "release"})
    assert r.returncode == 0, r.stderr[-2000:]
    report = r.stdout.decode(errors="replace")
    assert "signals (this build judges them all; the first that shows a guest decides):\n" in report, report
    assert f"  cpu vendor = {shown(HOST.vendor)}" in report, report
    if HOST.guest:
        assert re.search(r"\ndecided by: cpu [^\n]+\ndeciding rule: [^\n]*CPUID[^\n]*\nverdict: vm\n", report), report
    else:
        assert not re.search(r"\ndecided by: cpu ", report), report


def test_the_machine_override_still_switches_the_whole_check_off(setup, wine):
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciVendorID", "REG_DWORD", "0x15ad")
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciDeviceID", "REG_DWORD", "0x0405")
    wine.reg_add(r"HKLM\Software\Pellomar", "VmCheck", "REG_DWORD", "0")
    svc, client, srv = setup(display=True)
    srv.routes[ROUTE] = (200, b"a=b")
    assert client.check("t", srv.base) == {"status": "ok", "result": "exam", "token": param("t")}
    svc.wait_for(rb"override: HKLM\\Software\\Pellomar\\VmCheck is 0, so the virtual machine check is off\n",
                 stream="err")
    err = svc.err()
    assert b"GPU:=" not in err and b"vm signals:" not in err, err


WBEM_LOCATOR = r"HKCU\Software\Classes\CLSID\{4590F811-1D3A-11D0-891F-00AA004B2E24}\InprocServer32"


def test_a_users_class_registration_does_not_steer_the_wmi_query(setup, wine):
    """The locator comes from the system's own wbemprox.dll by its full path,
    so a registration under HKCU naming a missing library changes nothing.
    Wine does not prefer HKCU class registrations, so this cannot fail there
    without that; on Windows it would."""
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciVendorID", "REG_DWORD", "0x15ad")
    wine.reg_add(r"HKCU\Software\Wine\Direct3D", "VideoPciDeviceID", "REG_DWORD", "0x0405")
    r = wine.run("reg", "add", WBEM_LOCATOR, "/ve", "/t", "REG_SZ", "/d", r"C:\users\root\missing\wbemprox.dll", "/f")
    assert r.returncode == 0, r.stderr[-2000:]
    r = wine.run("reg", "add", WBEM_LOCATOR, "/v", "ThreadingModel", "/t", "REG_SZ", "/d", "Both", "/f")
    assert r.returncode == 0, r.stderr[-2000:]
    svc, client, srv = setup(display=True)
    srv.routes[ROUTE] = (200, b"a=b")
    assert client.check("t", srv.base) == {"status": "ok", "result": "vm", "msg": "", "token": param("t")}
    svc.wait_for(rb"GPU:= VMware SVGA 3D[^\n]*\n", stream="err")
    assert b"wmi vm is not found" not in svc.err()
