/*
 * Checks that shared objects can be loaded from bytes in memory and that their code can be found
 * and called by name. The usual path is Assembly::Load, then GetType, GetMethod and Invoke;
 * Type::GetType instead searches by name across the loaded assemblies and the types the host
 * registered. Invoked module code is observed through the log, which the fixture captures. Loaded
 * assemblies and host registrations belong to the whole process, so tests compare counts with an
 * earlier reading and take back what they register.
 */
#include "runtime/Assembly.h"
#include "runtime/BadImageFormatException.h"
#include "runtime/TargetInvocationException.h"
#include "runtime/TypeRegistry.h"
#include "tests/runtime/RuntimeTestFiles.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace runtime;
using runtime_test_files::PlayCode;
using runtime_test_files::ReadBytes;
using runtime_test_files::TestModule;

namespace {

class AssemblyTest : public testing::Test {
protected:
    testing_support::LogCapture log;
    // Only the bytes are shared within a test; each one decides when and how often to load them.
    std::vector<uint8_t> probe = ReadBytes(TestModule("TestProbe.so"));

    // The assertions leave only this helper, which keeps a null type or method from being used;
    // the calling test carries on with the failure recorded.
    static void Invoke(const std::shared_ptr<Assembly>& assembly, const char* type, const char* method) {
        auto found = assembly->GetType(type);
        ASSERT_TRUE(found) << type;
        auto info = found->GetMethod(method);
        ASSERT_TRUE(info) << type << "." << method;
        info->Invoke();
    }

    // How many in-memory files of that name the process holds.
    static int OpenMemoryFiles(const std::string& name) {
        int count = 0;
        for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            // A descriptor may be closed between being listed and being read; the error code lets
            // such an entry be skipped.
            std::error_code error;
            auto target = std::filesystem::read_symlink(entry.path(), error).string();
            // Linux shows an in-memory file as "/memfd:" and its name, followed by further text,
            // so only the start is compared.
            if (!error && target.rfind("/memfd:" + name, 0) == 0)
                ++count;
        }
        return count;
    }

    // Returns a marker instead of failing, so that when an image loads unexpectedly, the caller's
    // search for a reason fails and prints "(loaded)". Exceptions of other types pass through.
    static std::string LoadError(const std::vector<uint8_t>& image) {
        try {
            Assembly::Load(image);
        } catch (const BadImageFormatException& error) {
            return error.what();
        }
        return "(loaded)";
    }
};

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

TEST_F(AssemblyTest, LoadsFromMemoryAndFindsTypesAndMethodsByFullName) {
    auto assembly = Assembly::Load(probe);
    EXPECT_EQ(assembly->GetName(), "TestProbe");
    EXPECT_FALSE(assembly->HasSymbols());

    auto calls = assembly->GetType("TestProbe.Calls");
    ASSERT_TRUE(calls);
    EXPECT_EQ(calls->FullName(), "TestProbe.Calls");
    EXPECT_EQ(calls->AssemblyName(), "TestProbe");
    ASSERT_TRUE(calls->GetMethod("Bump"));
    EXPECT_EQ(calls->GetMethod("Bump")->FullName(), "TestProbe.Calls.Bump");
    // Method names are matched with their case, and so are type names, as the lookups below show.
    EXPECT_FALSE(calls->GetMethod("bump"));
    EXPECT_FALSE(calls->GetMethod("Missing"));

    auto empty = assembly->GetType("TestProbe.Nested.Empty");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->GetMethod("Bump"));
    // A type needs its full name, with the exact case. The form with an assembly after a comma is
    // understood by Type::GetType, not by an assembly's own lookup.
    EXPECT_FALSE(assembly->GetType("Calls"));
    EXPECT_FALSE(assembly->GetType("testprobe.calls"));
    EXPECT_FALSE(assembly->GetType("TestProbe.Calls, TestProbe"));

    Invoke(assembly, "TestProbe.Calls", "Bump");
    EXPECT_TRUE(log.Contains("TestProbe call 1"));
}

TEST_F(AssemblyTest, KeepsTheSymbolImageInMemory) {
    // Earlier loads in the same process may still hold such files, so only the difference counts.
    int before = OpenMemoryFiles("quenmark-symbols");
    auto assembly =
        Assembly::Load(ReadBytes(PlayCode("QuenmarkModel.so")), ReadBytes(PlayCode("QuenmarkModel.debug")));
    EXPECT_EQ(assembly->GetName(), "QuenmarkModel");
    EXPECT_TRUE(assembly->HasSymbols());
    EXPECT_EQ(OpenMemoryFiles("quenmark-symbols"), before + 1);
}

TEST_F(AssemblyTest, RefusesASymbolImageThatIsNotDebugInformationAndLoadsNothing) {
    auto before = Assembly::LoadedAssemblies().size();
    EXPECT_THROW(Assembly::Load(probe, Bytes("<html>not found</html>")), BadImageFormatException);
    // An empty symbol image is refused, whereas leaving the argument out loads the module without
    // symbols.
    EXPECT_THROW(Assembly::Load(probe, {}), BadImageFormatException);
    // The code image itself was good, so this shows that it is not left loaded when its symbols
    // are refused.
    EXPECT_EQ(Assembly::LoadedAssemblies().size(), before);
}

TEST_F(AssemblyTest, ImagesTheLoaderCannotLoadGiveItsReason) {
    // The first two texts differ in length for a reason: 77 characters are enough for the 64 bytes
    // of an ELF header and are refused for their content, while the 10 of "plain text" are refused
    // as too short.
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        const char* reason;
    } cases[] = {
        {"a text file",
         Bytes("This is not a shared object. It is plain text, long enough for an ELF header."),
         "invalid ELF header"},
        {"a short text file", Bytes("plain text"), "file too short"},
        {"an empty image", {}, "file too short"},
        {"a shared object without a module table", ReadBytes(TestModule("NoTable.so")),
         "quenmark_module_table"},
        {"a module needing a missing function", ReadBytes(TestModule("Unresolved.so")),
         "undefined symbol: quenmark_test_missing_function"},
    };
    auto before = Assembly::LoadedAssemblies().size();
    for (auto& c : cases) {
        auto message = LoadError(c.image);
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
        // The descriptor path means nothing to someone reading the error, so it must not show up
        // in the message.
        EXPECT_EQ(message.find("/proc/self/fd"), std::string::npos) << message;
    }
    EXPECT_EQ(Assembly::LoadedAssemblies().size(), before);
}

TEST_F(AssemblyTest, AnErrorInsideAnInvokedMethodReachesTheCallerWithItsMessage) {
    // The assembly pointer is gone after this statement, yet its methods are called below, so the
    // code has to stay loaded without the caller holding the assembly.
    auto calls = Assembly::Load(probe)->GetType("TestProbe.Calls");
    try {
        calls->GetMethod("Throw")->Invoke();
        FAIL() << "no error reached the caller";
    } catch (const TargetInvocationException& error) {
        EXPECT_EQ(error.InnerMessage(), "the probe failed on purpose");
        EXPECT_NE(std::string(error.what()).find("TestProbe.Calls.Throw"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("the probe failed on purpose"), std::string::npos)
            << error.what();
        // Rethrowing brings back the original exception with its own type, not just its text.
        EXPECT_THROW(std::rethrow_exception(error.Inner()), std::runtime_error);
    }
    EXPECT_THROW(calls->GetMethod("ThrowNonStandard")->Invoke(), TargetInvocationException);
}

// The loader knows libraries by path; a closed in-memory file's descriptor number comes back for
// the next one, and the same path would hand back the old library.
TEST_F(AssemblyTest, EveryLoadIsALibraryOfItsOwnEvenForTheSameBytes) {
    auto first = Assembly::Load(probe);
    // The system hands out the lowest free descriptor number, so after the close this one is
    // available to the loads that follow.
    int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(spare);
    EXPECT_THROW(Assembly::Load(ReadBytes(TestModule("NoTable.so"))), BadImageFormatException);
    auto model = Assembly::Load(ReadBytes(PlayCode("QuenmarkModel.so")));
    auto second = Assembly::Load(probe);
    EXPECT_NE(first, second);
    EXPECT_EQ(model->GetName(), "QuenmarkModel");
    ASSERT_EQ(second->GetName(), "TestProbe");

    // Two calls bring the first library's counter to 2. If the second load shared that library,
    // its call would log as call 3 instead of call 1.
    Invoke(first, "TestProbe.Calls", "Bump");
    Invoke(first, "TestProbe.Calls", "Bump");
    // Without this, the "call 1" line from the first library would satisfy the check below.
    log.Clear();
    Invoke(second, "TestProbe.Calls", "Bump");
    EXPECT_TRUE(log.Contains("TestProbe call 1")) << "the second load shares the first one's library";
}

TEST_F(AssemblyTest, GlobalLookupByNameWithAndWithoutAssembly) {
    auto older = Assembly::Load(probe);
    auto newer = Assembly::Load(probe);
    Invoke(older, "TestProbe.Calls", "Bump");
    Invoke(older, "TestProbe.Calls", "Bump");

    EXPECT_EQ(Type::GetType("TestProbe.Calls"), newer->GetType("TestProbe.Calls")) << "the newest load wins";
    EXPECT_EQ(Type::GetType("TestProbe.Calls, TestProbe"), newer->GetType("TestProbe.Calls"));
    // Blanks around the names are ignored, and so is what follows the assembly name, here a
    // version.
    EXPECT_EQ(Type::GetType("  TestProbe.Calls ,  TestProbe , Version=1.0.0.0"),
              newer->GetType("TestProbe.Calls"));
    EXPECT_FALSE(Type::GetType("TestProbe.Calls, HotUpdate"));
    // A comma with nothing after it is not the same as leaving the assembly out; the lookup finds
    // nothing.
    EXPECT_FALSE(Type::GetType("TestProbe.Calls,"));
    EXPECT_FALSE(Type::GetType(", TestProbe"));
    EXPECT_FALSE(Type::GetType(""));
    EXPECT_FALSE(Type::GetType("TestProbe.Missing"));

    int hostCalls = 0;
    // Takes the same name as the probe's type on purpose, to see which one an unqualified lookup
    // prefers.
    TypeRegistry::Register("TestProbe.Calls", {{"Bump", [&] { ++hostCalls; }}});
    TypeRegistry::Register("TestHost.Hook", {{"Fire", [&] { hostCalls += 10; }}});
    EXPECT_EQ(Type::GetType("TestProbe.Calls")->AssemblyName(), TypeRegistry::HostAssemblyName)
        << "a name without an assembly is the host's own type first";
    // Naming the assembly gets past the host's type of the same name.
    EXPECT_EQ(Type::GetType("TestProbe.Calls, TestProbe"), newer->GetType("TestProbe.Calls"));
    Type::GetType("TestProbe.Calls")->GetMethod("Bump")->Invoke();
    Type::GetType("TestHost.Hook, QuenmarkLauncher")->GetMethod("Fire")->Invoke();
    // One call to Bump adds 1 and one call to Fire adds 10, so 11 shows that each ran exactly
    // once.
    EXPECT_EQ(hostCalls, 11);
    EXPECT_FALSE(Type::GetType("TestHost.Hook, TestProbe"));
    // The registered functions refer to the local `hostCalls` and must not outlive this test. Once
    // they are gone, the name leads to the newest load again.
    TypeRegistry::Unregister("TestProbe.Calls");
    TypeRegistry::Unregister("TestHost.Hook");
    EXPECT_EQ(Type::GetType("TestProbe.Calls"), newer->GetType("TestProbe.Calls"));
    EXPECT_FALSE(Type::GetType("TestHost.Hook"));
}

TEST_F(AssemblyTest, SamplePlayCodeSetsUpAndStartsInLoadOrder) {
    // The model and packet modules are loaded before the main module, whose setup methods are then
    // called in the same order.
    for (auto name : {"QuenmarkModel", "QuenmarkPacket"})
        Assembly::Load(ReadBytes(PlayCode(std::string(name) + ".so")),
                       ReadBytes(PlayCode(std::string(name) + ".debug")));
    auto main = Assembly::Load(ReadBytes(PlayCode("HotUpdate.so")), ReadBytes(PlayCode("HotUpdate.debug")));
    Invoke(main, "HotUpdate.ModelSetup", "Initialize");
    Invoke(main, "HotUpdate.PacketSetup", "Initialize");
    Type::GetType("HotUpdate.GameEntry, HotUpdate")->GetMethod("Start")->Invoke();

    auto messages = log.Messages();
    std::vector<std::string> expected = {"Quenmark model: 4 kinds of things ready",
                                         "Quenmark packets: 4 message kinds ready",
                                         "Quenmark play code is running"};
    // The whole log is compared, so an extra line fails the test just as a missing or misplaced
    // one does.
    EXPECT_EQ(messages, expected);
}

// The main module's variants that the hand-over's tests serve.
TEST_F(AssemblyTest, TestVariantsOfTheMainModule) {
    // NoType means the type is absent; NoMethod means the type is there but lacks the method.
    enum Expect { Runs, Throws, NoMethod, NoType };
    struct Case {
        const char* folder;
        const char* type;
        const char* method;
        Expect expect;
    } cases[] = {
        {"SetupThrows", "HotUpdate.ModelSetup", "Initialize", Throws},
        {"SetupThrows", "HotUpdate.GameEntry", "Start", Runs},
        {"NoFirstSetupType", "HotUpdate.ModelSetup", "Initialize", NoType},
        {"NoFirstSetupType", "HotUpdate.PacketSetup", "Initialize", Runs},
        {"NoSetupMethod", "HotUpdate.ModelSetup", "Initialize", NoMethod},
        {"NoEntryType", "HotUpdate.GameEntry", "Start", NoType},
        {"NoEntryType", "HotUpdate.PacketSetup", "Initialize", Runs},
        {"NoEntryMethod", "HotUpdate.GameEntry", "Start", NoMethod},
        {"EntryThrows", "HotUpdate.GameEntry", "Start", Throws},
        {"EntryThrows", "HotUpdate.ModelSetup", "Initialize", Runs},
    };
    for (auto& c : cases) {
        auto folder = TestModule(c.folder);
        // These files are not loaded here; it is enough that they exist beside the variant's main
        // module.
        for (auto file :
             {"QuenmarkModel.so", "QuenmarkModel.debug", "QuenmarkModel.so.sig", "QuenmarkPacket.so",
              "QuenmarkPacket.debug", "QuenmarkPacket.so.sig", "HotUpdate.debug", "HotUpdate.so.sig"})
            EXPECT_TRUE(std::filesystem::exists(folder / file)) << c.folder << "/" << file;
        auto assembly = Assembly::Load(ReadBytes(folder / "HotUpdate.so"));
        ASSERT_EQ(assembly->GetName(), "HotUpdate");
        // Looked up in this assembly rather than globally, because each variant loaded by the loop
        // has the name HotUpdate.
        auto type = assembly->GetType(c.type);
        auto method = type ? type->GetMethod(c.method) : nullptr;
        std::string what = std::string(c.folder) + ": " + c.type + "." + c.method;
        EXPECT_EQ(!type, c.expect == NoType) << what;
        // Separates the two absences: with no type, the check above is true and this one false;
        // with a type but no method, it is the other way round.
        EXPECT_EQ(type && !method, c.expect == NoMethod) << what;
        if (!method)
            continue;
        // Variants log the same wording. Two of them run HotUpdate.PacketSetup.Initialize, and the
        // line from the first would otherwise pass for the second.
        log.Clear();
        if (c.expect == Throws) {
            EXPECT_THROW(method->Invoke(), TargetInvocationException) << what;
        } else {
            method->Invoke();
            EXPECT_TRUE(log.Contains(std::string(c.type) + "." + c.method + " ran")) << what;
        }
    }
}
