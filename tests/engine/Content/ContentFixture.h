#pragma once
// A temporary project, engine and plugins folder for content tests, a small
// glTF writer for fixtures written by the tests themselves, and a guard that
// bounds tests of hangs.
#include "Content/AssetRegistry.h"
#include "Content/ContentLimits.h"
#include "Content/ContentWatcher.h"
#include "Content/PackageLoader.h"
#include "Content/PackageName.h"
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Core/Paths.h"
#include "Core/PluginManager.h"
#include "Engine/EngineContent.h"
#include "ProjectContent.h"
#include "TestProject.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline void WriteTextFile(const std::string& Path, const std::string& Text)
{
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Text;
}

inline std::string Base64(const std::string& Bytes)
{
    static const char* Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string Out;
    size_t I = 0;
    for (; I + 2 < Bytes.size(); I += 3)
    {
        const uint32_t V = (uint8_t(Bytes[I]) << 16) | (uint8_t(Bytes[I + 1]) << 8) | uint8_t(Bytes[I + 2]);
        for (int S = 18; S >= 0; S -= 6) Out.push_back(Alphabet[(V >> S) & 63]);
    }
    if (I < Bytes.size())
    {
        uint32_t V = uint8_t(Bytes[I]) << 16;
        if (I + 1 < Bytes.size()) V |= uint8_t(Bytes[I + 1]) << 8;
        Out.push_back(Alphabet[(V >> 18) & 63]);
        Out.push_back(Alphabet[(V >> 12) & 63]);
        Out.push_back(I + 1 < Bytes.size() ? Alphabet[(V >> 6) & 63] : '=');
        Out.push_back('=');
    }
    return Out;
}

// Builds a glTF document with one embedded buffer.
class FGltfWriter
{
public:
    nlohmann::json Doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0},
        {"scenes", {{{"nodes", nlohmann::json::array()}}}}, {"nodes", nlohmann::json::array()}};

    // A mesh of one triangle list (positions in metres), with an optional
    // material; returns the mesh index.
    int AddMesh(const std::vector<float>& Positions, const std::vector<uint32_t>& Indices, int Material = -1)
    {
        const int PositionAccessor =
            AddAccessor(Positions.data(), Positions.size() * 4, 5126, Positions.size() / 3, "VEC3", true, Positions);
        const int IndexAccessor =
            AddAccessor(Indices.data(), Indices.size() * 4, 5125, Indices.size(), "SCALAR", false, {});
        nlohmann::json Primitive = {{"attributes", {{"POSITION", PositionAccessor}}}, {"indices", IndexAccessor}};
        if (Material >= 0) Primitive["material"] = Material;
        Doc["meshes"].push_back({{"primitives", {Primitive}}});
        return static_cast<int>(Doc["meshes"].size()) - 1;
    }
    int AddBox(float Half)
    {
        std::vector<float> P;
        for (int I = 0; I < 8; ++I)
        {
            P.push_back(I & 1 ? Half : -Half);
            P.push_back(I & 2 ? Half : -Half);
            P.push_back(I & 4 ? Half : -Half);
        }
        return AddMesh(P, {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1,
                              5, 7, 1, 7, 3});
    }
    int AddNode(nlohmann::json Node, bool bRoot = true)
    {
        Doc["nodes"].push_back(std::move(Node));
        const int Index = static_cast<int>(Doc["nodes"].size()) - 1;
        if (bRoot) Doc["scenes"][0]["nodes"].push_back(Index);
        return Index;
    }
    int AddMaterial(nlohmann::json Material)
    {
        Doc["materials"].push_back(std::move(Material));
        return static_cast<int>(Doc["materials"].size()) - 1;
    }
    std::string ToString() const { return WithBufferUri("data:application/octet-stream;base64," + Base64(Buffer)); }
    // The document with its buffer in the file Uri (GetBuffer() holds its bytes).
    std::string WithBufferUri(const std::string& Uri) const
    {
        nlohmann::json Out = Doc;
        Out["buffers"] = {{{"byteLength", Buffer.size()}, {"uri", Uri}}};
        return Out.dump(1);
    }
    const std::string& GetBuffer() const { return Buffer; }
    // Appends bytes to the buffer in a view of their own; returns the view.
    int AddView(const void* Data, size_t Bytes)
    {
        while (Buffer.size() % 4) Buffer.push_back('\0');
        Doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", Buffer.size()}, {"byteLength", Bytes}});
        Buffer.append(static_cast<const char*>(Data), Bytes);
        return static_cast<int>(Doc["bufferViews"].size()) - 1;
    }

private:
    int AddAccessor(const void* Data, size_t Bytes, int ComponentType, size_t Count, const char* Type, bool bMinMax,
        const std::vector<float>& Values)
    {
        nlohmann::json Accessor = {
            {"bufferView", AddView(Data, Bytes)}, {"componentType", ComponentType}, {"count", Count}, {"type", Type}};
        if (bMinMax)
        {
            std::vector<float> Min(3, 1e30f), Max(3, -1e30f);
            for (size_t I = 0; I < Values.size(); ++I)
            {
                Min[I % 3] = std::min(Min[I % 3], Values[I]);
                Max[I % 3] = std::max(Max[I % 3], Values[I]);
            }
            Accessor["min"] = Min;
            Accessor["max"] = Max;
        }
        Doc["accessors"].push_back(Accessor);
        return static_cast<int>(Doc["accessors"].size()) - 1;
    }
    std::string Buffer;
};

// A project folder (Content/), an engine folder (Content/) and a plugins
// folder with the plugin TestPlugin (Content/), mounted and scanned.
class FContentTestBase
{
public:
    FContentTestBase()
    {
        Root = Temp.Path();
        WriteTextFile(Root + "/Project/Proj.tavikproject", "{ \"FileVersion\": 1 }\n");
        std::filesystem::create_directories(Root + "/Project/Content");
        std::filesystem::create_directories(Root + "/Engine/Content");
        WriteTextFile(
            Root + "/Plugins/TestPlugin/TestPlugin.uplugin", "{ \"FileVersion\": 3, \"VersionName\": \"1.0\" }\n");
        std::filesystem::create_directories(Root + "/Plugins/TestPlugin/Content");
        FGameThread::Get().BindToCurrentThread();
    }
    ~FContentTestBase() { CloseProjectContent(); }

    std::string Game(const std::string& Relative) const { return Root + "/Project/Content/" + Relative; }
    std::string EngineContent(const std::string& Relative) const { return Root + "/Engine/Content/" + Relative; }
    std::string PluginContent(const std::string& Relative) const
    {
        return Root + "/Plugins/TestPlugin/Content/" + Relative;
    }

    // Mounts the three folders and scans them.
    void Mount(bool bWatch = false)
    {
        OpenProjectContent(Root + "/Project/Proj.tavikproject", Root + "/Engine", Root + "/Plugins", bWatch);
    }

    FTempDir Temp;
    std::string Root;
};

inline std::string SimpleMap()
{
    FGltfWriter Writer;
    Writer.AddNode({{"name", "Cube"}, {"mesh", Writer.AddBox(0.5f)}});
    return Writer.ToString();
}

inline std::string SimpleSequence(const std::string& Rate = "24")
{
    return nlohmann::json{{"displayRate", Rate}, {"playbackRange", {{"startFrame", 0}, {"endFrame", 10}}}}.dump();
}

inline std::vector<std::string> PackageNames(const FARFilter& Filter)
{
    std::vector<FAssetData> Assets;
    IAssetRegistry::Get().GetAssets(Filter, Assets);
    std::vector<std::string> Names;
    for (const FAssetData& Asset : Assets) Names.push_back(Asset.PackageName);
    return Names;
}

// Content limits for one test; the previous ones come back with it.
class FContentLimitsScope
{
public:
    explicit FContentLimitsScope(const FContentLimits& Limits) : Saved(ContentLimits::Get())
    {
        ContentLimits::Set(Limits);
    }
    ~FContentLimitsScope() { ContentLimits::Set(Saved); }
    FContentLimitsScope(const FContentLimitsScope&) = delete;
    FContentLimitsScope& operator=(const FContentLimitsScope&) = delete;

private:
    FContentLimits Saved;
};

// The Error lines that mention Text.
inline std::vector<std::string> ErrorsAbout(const FLogCapture& Capture, const std::string& Text)
{
    std::vector<std::string> Found;
    for (const FLogLine& Line : Capture.Lines())
    {
        if (Line.Verbosity == ELogVerbosity::Error && Line.Message.find(Text) != std::string::npos)
            Found.push_back(Line.Message);
    }
    return Found;
}

// Bounds a test of a hang: when the guarded work has not finished within
// Limit, a watchdog runs Unblock until it has (each run must let the work
// go on: remove a symlink, open a FIFO's other end), so the test ends and
// fails instead of hanging.
class FHangGuard
{
public:
    FHangGuard(std::chrono::seconds Limit, std::function<void()> Unblock)
        : Watchdog([this, Limit, Unblock = std::move(Unblock)] {
              std::unique_lock Lock(Mutex);
              if (Done.wait_for(Lock, Limit, [this] { return bFinished; }))
              {
                  return;
              }
              // Again and again: the work may block once more after each.
              bIntervened = true;
              do
              {
                  Lock.unlock();
                  Unblock();
                  Lock.lock();
              } while (!Done.wait_for(Lock, std::chrono::milliseconds(100), [this] { return bFinished; }));
          })
    {}
    ~FHangGuard() { Finish(); }

    // True when the work ended by itself.
    bool Finish()
    {
        {
            std::lock_guard Lock(Mutex);
            bFinished = true;
        }
        Done.notify_all();
        if (Watchdog.joinable()) Watchdog.join();
        return !bIntervened;
    }

private:
    std::mutex Mutex;
    std::condition_variable Done;
    bool bFinished = false;
    bool bIntervened = false;
    std::thread Watchdog;
};
