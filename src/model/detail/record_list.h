// Every record type with a field list, once: the JSON instantiations, the round-trip test and the
// dashboard's TypeScript declarations all expand this list, so a new record reaches all three.
#pragma once

// X(Type) for each record, nested ones included.
#define OLVENK_RECORD_TYPES(X) \
  X(Variable)                  \
  X(Client)                    \
  X(Script)                    \
  X(Tweaks)                    \
  X(Build)                     \
  X(AppVersion)                \
  X(Detection)                 \
  X(Source)                    \
  X(App)                       \
  X(Edition)                   \
  X(AgentBootWIM)              \
  X(Image)                     \
  X(ISO)                       \
  X(DriverVersion)             \
  X(DriverPack)                \
  X(CatalogEntry)              \
  X(VendorCatalog)             \
  X(Disk)                      \
  X(Hardware)                  \
  X(Device)                    \
  X(StepState)                 \
  X(AppResult)                 \
  X(Deployment)                \
  X(Prestage)                  \
  X(Batch)                     \
  X(Job)                       \
  X(Incident)                  \
  X(AuditEntry)                \
  X(BootFile)                  \
  X(Pool)                      \
  X(BackupSettings)            \
  X(NotifySettings)            \
  X(Settings)                  \
  X(AgentFileRef)              \
  X(ConfirmedDisk)             \
  X(WinPEPlan)                 \
  X(FirstbootApp)              \
  X(FirstbootPlan)             \
  X(HelloRequest)              \
  X(HelloReply)                \
  X(ChoiceBuild)               \
  X(ChoiceClient)              \
  X(AgentChoices)              \
  X(SelectRequest)             \
  X(ProgressReport)            \
  X(CompleteReport)            \
  X(AgentConfig)               \
  X(DeployConfig)              \
  X(PublicClient)              \
  X(PublicDeployment)          \
  X(CatalogStatus)             \
  X(DriverList)                \
  X(CatalogHit)                \
  X(CatalogAddResult)          \
  X(UnknownModel)              \
  X(StarterApp)                \
  X(SubsystemInfo)             \
  X(BackupInfo)                \
  X(Effective)                 \
  X(BuildView)                 \
  X(Check)                     \
  X(BatchView)
