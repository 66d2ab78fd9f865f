#pragma once
// The checker's Windows adapters, one job to a file; win/checker_system.cpp
// wires them into checker::System. Each is one Windows call or one tight
// sequence of them and reports raw facts.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/system.h"

namespace win {

// --- wmi.cpp: "Select * from Win32_VideoController" over COM.
checker::Result<std::vector<checker::WmiName>> VideoControllerRows();

// --- vm_signals.cpp: CPUID, the firmware tables, the devices present.
checker::CpuidRegisters Cpuid(std::uint32_t leaf);
checker::Result<std::string> FirmwareTableIds(std::uint32_t provider);
checker::Result<std::string> FirmwareTable(std::uint32_t provider, std::uint32_t id);
checker::Result<std::vector<std::string>> PresentDeviceIds(std::string_view enumerator);

// --- registry.cpp: a key of HKEY_LOCAL_MACHINE opened for query.
checker::Result<std::unique_ptr<checker::RegistryKey>> OpenLocalMachineKey(std::string_view path);

// --- http_fetch.cpp: one GET over WinHTTP, and winhttp.dll's text for its errors.
checker::HttpResult HttpGet(const checker::HttpHop& hop);
std::string HttpErrorMessage(std::uint32_t code);

// --- processes.cpp: the processes of the machine and of this session.
void EnableDebugPrivilege();
checker::Result<std::vector<std::int32_t>> EnumProcessIds(std::size_t capacity);
checker::Result<std::vector<checker::ProcessEntry>> ProcessSnapshot();
checker::TokenAccount ProcessAccount(std::int32_t pid);
checker::Result<checker::ImageFile> ProcessImageFile(std::int32_t pid);
checker::ProcessQuery QueryProcess(std::int32_t pid);
checker::Result<std::uint32_t> OwnSessionId();
checker::Result<std::uint32_t> ProcessSessionId(std::int32_t pid);
checker::Result<std::unique_ptr<checker::ProcessToEnd>> OpenProcessToEnd(std::int32_t pid);

// --- version_info.cpp: the OriginalFilename of a file's version resource.
checker::Result<std::string> OriginalFilename(const std::string& path);

// --- programs.cpp: a program of the system directory, run to its end.
checker::ProgramRun RunSystemProgram(std::string_view file, const std::vector<std::string>& args, bool captureOutput);

// --- machine.cpp: facts of the machine and the process environment.
void DeclareSystemLibraries();
checker::Result<int> RemoteSessionMetric();
std::optional<std::string> Getenv(std::string_view name);
std::optional<std::uint32_t> ProcessAffinityMask();
std::uint32_t SystemProcessorCount();
std::optional<std::uint64_t> TotalPhysicalMemory();

}  // namespace win
