#pragma once
// Modules by name: a program registers each module's entry point, and
// loading a module creates it and calls its StartupModule once.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class IModuleInterface
{
public:
    virtual ~IModuleInterface() = default;
    virtual void StartupModule() {}
    virtual void PreUnloadCallback() {}
    virtual void PostLoadCallback() {}
    virtual void ShutdownModule() {}
    virtual bool SupportsDynamicReloading() { return true; }
    virtual bool SupportsAutomaticShutdown() { return true; }
    virtual bool IsGameModule() const { return false; }
};

class FModuleManager
{
public:
    using FInitializeModule = std::function<IModuleInterface*()>;

    static FModuleManager& Get();

    // Makes a module known under Name; it is created at its first load.
    void RegisterModule(const std::string& Name, FInitializeModule Initialize);
    bool IsModuleRegistered(const std::string& Name) const;

    IModuleInterface* LoadModule(const std::string& Name);
    // As LoadModule, but a missing module stops the program.
    IModuleInterface& LoadModuleChecked(const std::string& Name);
    bool IsModuleLoaded(const std::string& Name) const;
    IModuleInterface* GetModule(const std::string& Name) const;

    template <typename T>
    static T& LoadModuleChecked(const std::string& Name)
    {
        return static_cast<T&>(Get().LoadModuleChecked(Name));
    }
    template <typename T>
    static T& GetModuleChecked(const std::string& Name)
    {
        return static_cast<T&>(*Get().GetModule(Name));
    }

    // Shuts down and destroys one module, or all of them in reverse load order.
    bool UnloadModule(const std::string& Name);
    void UnloadAllModules();

private:
    FModuleManager() = default;
    std::map<std::string, FInitializeModule> Registered;
    std::map<std::string, std::unique_ptr<IModuleInterface>> Loaded;
    std::vector<std::string> LoadOrder;
};
