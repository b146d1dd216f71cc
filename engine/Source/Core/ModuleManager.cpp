/*
 * Owns loaded modules by name. Registration stores a factory, and LoadModule calls it on the first
 * request and records both the instance and its load position. Unloading removes a module from
 * both records before shutting it down, and the load-order list lets UnloadAllModules shut modules
 * down newest first.
 */
#include "Core/ModuleManager.h"

#include "Core/Check.h"
#include "Core/Logging.h"

#include <algorithm>

FModuleManager& FModuleManager::Get()
{
    // Function-local static, created on the first call to Get.
    static FModuleManager Instance;
    return Instance;
}

void FModuleManager::RegisterModule(const std::string& Name, FInitializeModule Initialize)
{
    // Registering a name again replaces its factory, but an instance already loaded under that
    // name stays as it is.
    Registered[Name] = std::move(Initialize);
}

bool FModuleManager::IsModuleRegistered(const std::string& Name) const
{
    return Registered.count(Name) > 0;
}

IModuleInterface* FModuleManager::LoadModule(const std::string& Name)
{
    if (IModuleInterface* Existing = GetModule(Name))
    {
        return Existing;
    }
    const auto It = Registered.find(Name);
    if (It == Registered.end())
    {
        VLOG(LogCore, Warning, "No module named {} is known", Name);
        return nullptr;
    }
    std::unique_ptr<IModuleInterface> Module(It->second());
    if (!Module)
    {
        VLOG(LogCore, Error, "Module {} could not be created", Name);
        return nullptr;
    }
    IModuleInterface* Raw = Module.get();
    // The instance is stored before StartupModule runs, so a LoadModule of the same name from
    // inside startup returns it instead of creating a second one.
    Loaded[Name] = std::move(Module);
    LoadOrder.push_back(Name);
    Raw->StartupModule();
    return Raw;
}

IModuleInterface& FModuleManager::LoadModuleChecked(const std::string& Name)
{
    IModuleInterface* Module = LoadModule(Name);
    if (!Module)
    {
        VLOG(LogCore, Fatal, "Required module {} is missing", Name);
    }
    CHECK(Module != nullptr);
    return *Module;
}

bool FModuleManager::IsModuleLoaded(const std::string& Name) const
{
    return Loaded.count(Name) > 0;
}

IModuleInterface* FModuleManager::GetModule(const std::string& Name) const
{
    const auto It = Loaded.find(Name);
    return It == Loaded.end() ? nullptr : It->second.get();
}

bool FModuleManager::UnloadModule(const std::string& Name)
{
    const auto It = Loaded.find(Name);
    if (It == Loaded.end())
    {
        return false;
    }
    // The module leaves both records before ShutdownModule is called, and is destroyed when Module
    // goes out of scope afterwards.
    std::unique_ptr<IModuleInterface> Module = std::move(It->second);
    Loaded.erase(It);
    std::erase(LoadOrder, Name);
    Module->ShutdownModule();
    return true;
}

void FModuleManager::UnloadAllModules()
{
    while (!LoadOrder.empty())
    {
        // Each call removes the back name, so the loop ends, and the most recently loaded module
        // is shut down first.
        UnloadModule(LoadOrder.back());
    }
}
