// A loader-module double behind UpdaterEngineOps: while a FakeLoader lives
// the updater's loads and module queries are answered from test module
// files, and any call can be told to fail.
//
// Test module file: the line "FAKEMOD <type> <version> <build> <64-bit mark>"
// and then any bytes (type "-": the type query answers without a text;
// the version text has no blanks).
// Test patch: the line "FAKEPATCH <base build>" followed by a test module
// file; applied (API 3011) to a module of that build it writes the patch's
// module line, the source's bytes and the patch's bytes.
// A load needs a test module file "qm000_32.dat" in the directory.
#pragma once

#include "base/tu_charset.h"
#include "updater/updater_engine_ops.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

struct FakeModule
{
    std::string type;
    std::string version;
    uint32_t build = 0;
    uint32_t is64 = 0;
    std::string body;
};

// The fake's own codes, beside the engine's.
constexpr uint32_t kFakeNotModule = 6000;  // not a test module file
constexpr uint32_t kFakeInUse = 6007;      // the state is already loaded
constexpr uint32_t kFakeNotLoaded = 7010;  // a call on a state that is not loaded
constexpr uint32_t kFakeBadHandle = 7011;  // a query handle that is not open
constexpr uint32_t kFakeBadPatch = 7012;   // not a test patch, or one for another build
constexpr uint32_t kFakeNoAnswer = 7013;   // API 3027 for a type it was not given
constexpr uint32_t kFakeReplySmall = 7014; // API 4034's reply buffer is too small
// Fail() key of the load itself; the others are the API ids.
constexpr uint32_t kFakeLoad = 0;
constexpr uint32_t kFakeUnload = 1;

class FakeLoader
{
public:
    struct Call
    {
        uint32_t api;
        std::vector<std::string> texts; // the paths or texts it was given
        uint32_t flags;
    };

    FakeLoader() : previous_(UpdaterEngineOps)
    {
        current_ = this;
        UpdaterEngineOps = &kTable;
    }
    ~FakeLoader()
    {
        UpdaterEngineOps = previous_;
        current_ = nullptr;
    }
    FakeLoader(const FakeLoader&) = delete;
    FakeLoader& operator=(const FakeLoader&) = delete;

    // api: kFakeLoad, kFakeUnload or an API id; code 0 clears the failure.
    void Fail(uint32_t api, uint32_t code)
    {
        if (code == 0)
            failures_.erase(api);
        else
            failures_[api] = code;
    }
    // API 3027's answers; types not given fail it.
    void SetModuleId(const std::string& type, uint32_t is64, uint32_t moduleId)
    {
        ids_[type] = {is64, moduleId};
    }
    // API 3026 accepts every candidate but these module ids.
    void Reject(uint32_t moduleId) { rejected_.insert(moduleId); }
    // API 4034's text for kind 3.
    void SetInfoText(const std::string& text) { infoText_ = text; }

    const std::vector<Call>& Calls() const { return calls_; }
    int Count(uint32_t api) const
    {
        int n = 0;
        for (const auto& call : calls_)
            n += call.api == api ? 1 : 0;
        return n;
    }
    int LoadedStates() const { return loaded_; }
    // The entries the last API 3026 call was given, up to their end marks.
    const std::vector<ModuleCompatEntry>& Installed() const { return installed_; }
    const std::vector<ModuleCompatEntry>& Candidates() const { return candidates_; }
    size_t OpenQueries() const { return queries_.size(); }

    static void WriteModule(const std::string& path, const FakeModule& module)
    {
        std::ofstream(path, std::ios::binary) << ModuleBytes(module);
    }
    static void WritePatch(const std::string& path, uint32_t baseBuild, const FakeModule& result)
    {
        std::ofstream(path, std::ios::binary) << "FAKEPATCH " << baseBuild << "\n" << ModuleBytes(result);
    }
    static std::optional<FakeModule> ReadModule(const std::string& path)
    {
        bool ok = false;
        std::string bytes = ReadAll(path, &ok);
        if (!ok)
            return std::nullopt;
        return ParseModule(bytes);
    }

private:
    struct State
    {
        uint32_t loaded;
        char directory[1024];
    };
    struct Query
    {
        FakeModule module;
        std::vector<uint16_t> type;
        std::vector<uint16_t> version;
    };

    static std::string ModuleBytes(const FakeModule& m)
    {
        std::ostringstream out;
        out << "FAKEMOD " << m.type << " " << m.version << " " << m.build << " " << m.is64 << "\n" << m.body;
        return out.str();
    }
    static std::optional<FakeModule> ParseModule(const std::string& bytes)
    {
        size_t eol = bytes.find('\n');
        if (bytes.compare(0, 8, "FAKEMOD ") != 0 || eol == std::string::npos)
            return std::nullopt;
        std::istringstream line(bytes.substr(8, eol - 8));
        FakeModule m;
        if (!(line >> m.type >> m.version >> m.build >> m.is64))
            return std::nullopt;
        m.body = bytes.substr(eol + 1);
        return m;
    }
    static std::string Narrow(const uint16_t* text)
    {
        if (text == nullptr)
            return {};
        char out[2048];
        TuU16ToLocale(text, out, sizeof out);
        return out;
    }
    static std::vector<uint16_t> Wide(const std::string& text)
    {
        std::vector<uint16_t> out(text.size() + 1);
        TuLocaleToU16(text.c_str(), out.data(), out.size());
        return out;
    }
    static std::string ReadAll(const std::string& path, bool* ok)
    {
        // Read through the stream buffer whole: the update-run bench loads
        // megabytes of module files through here.
        std::ifstream in(path, std::ios::binary);
        *ok = static_cast<bool>(in);
        std::ostringstream bytes;
        if (*ok)
            bytes << in.rdbuf();
        return bytes.str();
    }

    // The injected failure of api, after recording the call; 0 when none.
    uint32_t Enter(uint32_t api, std::vector<std::string> texts = {}, uint32_t flags = 0)
    {
        calls_.push_back({api, std::move(texts), flags});
        auto it = failures_.find(api);
        return it != failures_.end() ? it->second : 0;
    }
    static bool Loaded(void* state) { return state != nullptr && static_cast<State*>(state)->loaded != 0; }
    Query* Find(uint32_t handle)
    {
        auto it = queries_.find(handle);
        return it != queries_.end() ? &it->second : nullptr;
    }

    static uint32_t Load(const uint16_t* directory, void* raw, uint32_t, const char*, void*)
    {
        auto* self = current_;
        std::string dir = Narrow(directory);
        if (uint32_t code = self->Enter(kFakeLoad, {dir}))
            return code;
        auto* state = static_cast<State*>(raw);
        if (state->loaded != 0)
            return kFakeInUse;
        bool ok = false;
        auto module = ParseModule(ReadAll(dir + "qm000_32.dat", &ok));
        if (!ok)
            return kUpdEngineNoFile;
        if (!module)
            return kFakeNotModule;
        state->loaded = 1;
        snprintf(state->directory, sizeof state->directory, "%s", dir.c_str());
        ++self->loaded_;
        return 0;
    }
    static uint32_t Unload(void* raw)
    {
        auto* self = current_;
        if (uint32_t code = self->Enter(kFakeUnload))
            return code;
        auto* state = static_cast<State*>(raw);
        if (state->loaded != 0) {
            state->loaded = 0;
            --self->loaded_;
        }
        return 0;
    }
    static uint32_t Patch(void* state, const uint16_t* source, const uint16_t* patch, const uint16_t* output,
                          uint32_t flags)
    {
        auto* self = current_;
        std::string from = Narrow(source), with = Narrow(patch), to = Narrow(output);
        if (uint32_t code = self->Enter(3011, {from, with, to}, flags))
            return code;
        if (!Loaded(state))
            return kFakeNotLoaded;
        bool ok = false;
        auto base = ParseModule(ReadAll(from, &ok));
        std::string bytes = ReadAll(with, &ok);
        size_t eol = bytes.find('\n');
        if (!base || bytes.compare(0, 10, "FAKEPATCH ") != 0 || eol == std::string::npos)
            return kFakeBadPatch;
        auto result = ParseModule(bytes.substr(eol + 1));
        if (!result || std::to_string(base->build) != bytes.substr(10, eol - 10))
            return kFakeBadPatch;
        result->body = base->body + result->body;
        WriteModule(to, *result);
        return 0;
    }
    static uint32_t QueryOpen(void* state, int32_t id, uint32_t, uint32_t flags, const uint16_t* path,
                              uint32_t, uint32_t* handle)
    {
        auto* self = current_;
        std::string file = Narrow(path);
        if (uint32_t code = self->Enter(3018, {file}, flags))
            return code;
        if (!Loaded(state))
            return kFakeNotLoaded;
        bool ok = false;
        auto module = ParseModule(ReadAll(file, &ok));
        if (id != -1 || flags != kUpdQueryFile || !ok)
            return kUpdEngineNoFile;
        if (!module)
            return kFakeNotModule;
        uint32_t h = ++self->nextHandle_;
        Query query{*module, {}, Wide(module->version)};
        if (module->type != "-")
            query.type = Wide(module->type);
        self->queries_[h] = std::move(query);
        *handle = h;
        return 0;
    }
    static uint32_t QueryClose(void*, uint32_t handle)
    {
        auto* self = current_;
        if (uint32_t code = self->Enter(3020))
            return code;
        return self->queries_.erase(handle) != 0 ? 0u : kFakeBadHandle;
    }
    static uint32_t Version(void*, uint32_t handle, const uint16_t** versionText, uint32_t, uint32_t* build,
                            uint32_t, uint32_t, const uint16_t* typeText)
    {
        auto* self = current_;
        if (uint32_t code = self->Enter(3022, {Narrow(typeText)}))
            return code;
        Query* query = self->Find(handle);
        if (query == nullptr)
            return kFakeBadHandle;
        if (versionText != nullptr)
            *versionText = query->version.data();
        *build = query->module.build;
        return 0;
    }
    static uint32_t Directory(void*, const uint16_t* directory)
    {
        current_->Enter(3023, {Narrow(directory)});
        return 0;
    }
    static uint32_t Compatible(void* state, const ModuleCompatEntry* installed,
                               const ModuleCompatEntry* candidates, ModuleCompatEntry* accepted,
                               uint32_t byteSize)
    {
        auto* self = current_;
        if (uint32_t code = self->Enter(3026))
            return code;
        if (!Loaded(state))
            return kFakeNotLoaded;
        size_t room = byteSize / sizeof(ModuleCompatEntry), n = 0;
        self->installed_.clear();
        for (size_t i = 0; i < room && installed[i].moduleId != 0; ++i)
            self->installed_.push_back(installed[i]);
        self->candidates_.clear();
        for (size_t i = 0; i < room && candidates[i].moduleId != 0; ++i) {
            self->candidates_.push_back(candidates[i]);
            if (self->rejected_.count(candidates[i].moduleId) == 0 && n + 1 < room)
                accepted[n++] = candidates[i];
        }
        if (n < room)
            accepted[n] = ModuleCompatEntry{};
        return 0;
    }
    static uint32_t TypeId(void*, const uint16_t* type, uint32_t* is64, uint32_t* moduleId)
    {
        auto* self = current_;
        std::string text = Narrow(type);
        if (uint32_t code = self->Enter(3027, {text}))
            return code;
        auto it = self->ids_.find(text);
        if (it == self->ids_.end())
            return kFakeNoAnswer;
        *is64 = it->second.first;
        *moduleId = it->second.second;
        return 0;
    }
    static uint32_t Type(void*, uint32_t handle, uint32_t, uint32_t* is64, const uint16_t** typeText)
    {
        auto* self = current_;
        if (uint32_t code = self->Enter(3029))
            return code;
        Query* query = self->Find(handle);
        if (query == nullptr)
            return kFakeBadHandle;
        *is64 = query->module.is64;
        *typeText = query->type.empty() ? nullptr : query->type.data();
        return 0;
    }
    // Kind 3: {u32 size; u32 kind; u32 text offset} and the text.
    static uint32_t Info(void*, uint32_t kind, const void*, uint32_t, void* reply, uint32_t replySize,
                         uint32_t* replySizeOut)
    {
        auto* self = current_;
        if (uint32_t code = self->Enter(4034, {}, kind))
            return code;
        uint32_t need = static_cast<uint32_t>(12 + self->infoText_.size() + 1);
        if (kind != 3 || reply == nullptr || replySize < need)
            return kFakeReplySmall;
        uint32_t head[3] = {need, kind, 12};
        memcpy(reply, head, sizeof head);
        memcpy(static_cast<char*>(reply) + 12, self->infoText_.c_str(), self->infoText_.size() + 1);
        if (replySizeOut != nullptr)
            *replySizeOut = need;
        return 0;
    }

    static constexpr UpdaterEngineOpsTable kTable = {sizeof(State), Load,       Unload,  Patch,
                                                     QueryOpen,     QueryClose, Version, Directory,
                                                     Compatible,    TypeId,     Type,    Info,
                                                     nullptr,       nullptr};
    static inline FakeLoader* current_ = nullptr;

    const UpdaterEngineOpsTable* previous_;
    std::map<uint32_t, uint32_t> failures_;
    std::map<std::string, std::pair<uint32_t, uint32_t>> ids_;
    std::set<uint32_t> rejected_;
    std::string infoText_;
    std::vector<Call> calls_;
    std::vector<ModuleCompatEntry> installed_, candidates_;
    std::map<uint32_t, Query> queries_;
    uint32_t nextHandle_ = 0;
    int loaded_ = 0;
};
