// A deployment record of realistic size (about 2.5 KB of JSON) for the store benchmarks.
#pragma once

#include <string>

#include "model/deployment.h"

namespace olvenk::bench {

// Builds one finished deployment record from an index. Only the ID, device ID, serial number and
// computer name carry the index; the rest is the same in each record, so the same index gives the
// same content in every run. Progress, steps and applications are filled in to match the done
// status.
inline model::Deployment RealisticDeployment(int i) {
  model::Deployment d;
  // The offset keeps the width constant: index 42 gives dep1000042, and IDs stay at seven digits
  // up to index 8999999.
  d.ID = "dep" + std::to_string(1000000 + i);
  d.DeviceID = "dev" + std::to_string(i);
  d.Hardware.MAC = "52:54:00:12:34:56";
  d.Hardware.Serial = "5CD" + std::to_string(100000 + i);
  d.Hardware.UUID = "4c4c4544-0042-3510-8051-b4c04f4e3432";
  d.Hardware.Manufacturer = "HP";
  d.Hardware.Model = "HP EliteBook 840 G8 Notebook PC";
  d.Hardware.SKU = "3G2F3EA#ABU";
  d.Hardware.BaseBoard = "880D";
  d.Hardware.Firmware = "uefi";
  d.Hardware.Chassis = "laptop";
  d.Hardware.MemoryMB = 16384;
  d.Hardware.Disks = {{0, "SAMSUNG MZVLB512HBJQ-000H1", 477, "NVMe", true, false},
                      {1, "SanDisk Ultra USB 3.0", 29, "USB", false, true}};
  d.Hardware.IP = "192.168.10.57";
  d.ClientID = "clientabcdefg";
  d.BuildID = "buildabcdefgh";
  // Built from the same number as the serial above, so the two agree within a record.
  d.ComputerName = "ACME-5CD" + std::to_string(100000 + i);
  d.Status = model::DeploymentStatus::kDone;
  d.Message = "Windows is ready. 0 of 8 applications failed.";
  d.Progress = 100;
  d.StepKey = "finish";
  for (const char* k : {"hello", "partition", "download", "apply", "drivers", "unattend", "boot", "firstboot-agent",
                        "restart", "setup", "apps", "finish"}) {
    d.Steps.push_back({k, std::string("Step ") + k, "done"});
  }
  // Eight entries, to match the count in the message above.
  for (int a = 0; a < 8; ++a) {
    d.Apps.push_back({"app" + std::to_string(a), "Application " + std::to_string(a), "24.1." + std::to_string(a),
                      "installed", 0, "", 42 + a});
  }
  d.AssignedBy = "prestage";
  d.AdminPassword = "enc:v1:q2w8Yk3f6Hm1Lx0Pz9Vb4Nc7Rt5Ua2Se8Wd3Qg6Jh1Kf";
  d.DriverPackID = "drvabcdefghij";
  d.WindowsBuild = "10.0.22631.3447";
  d.Created = Time::FromCivil(2026, 11, 2, 9, 14, 3, 512000000, 3600);
  // The later times are offsets from Created, so their order holds if that date is changed.
  d.Started = d.Created.Add(std::chrono::minutes(2));
  d.Updated = d.Created.Add(std::chrono::minutes(47));
  d.Finished = d.Updated;
  return d;
}

}  // namespace olvenk::bench
