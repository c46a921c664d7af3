/*
 * Checks how asynchronous operations end and are awaited, and which calls the resource manager and
 * its packages accept in each state. The first tests finish a hand-driven operation and watch a
 * coroutine resume on the engine's frames. The others walk a package through creation,
 * initialisation, download and removal, with calls made too early, twice or with unusable
 * parameters expected to throw. Outcomes of background work arrive only while frames are stepped,
 * so the tests can look at an operation still in progress before they let it go on.
 */
#include "resources/AsyncOperation.h"
#include "resources/ResourceManager.h"
#include "tests/resources/PackageFixture.h"

#include <stdexcept>

using namespace resources;
using namespace resources_test;

namespace {

// Lets a test end the operation at a moment of its choosing, with no real work behind it.
class FakeOperation : public AsyncOperation {
public:
    void Finish(OperationStatus status, std::string error = {}) { Complete(status, std::move(error)); }
};

// Needs only the engine's frames, so it leaves out the servers and the resource manager that
// PackageFixture starts.
class AsyncOperationTest : public testing_support::EngineFixture {};

// Takes the shared pointer by value: the coroutine then holds the operation alive while it is
// suspended.
engine::Task<OperationStatus> AwaitStatus(std::shared_ptr<FakeOperation> operation) {
    co_await *operation;
    co_return operation->Status();
}

} // namespace

TEST(OperationStatusTest, NamesAreTheOnesShownOnScreen) {
    EXPECT_STREQ(OperationStatusName(OperationStatus::None), "None");
    EXPECT_STREQ(OperationStatusName(OperationStatus::Processing), "Processing");
    EXPECT_STREQ(OperationStatusName(OperationStatus::Succeed), "Succeed");
    EXPECT_STREQ(OperationStatusName(OperationStatus::Failed), "Failed");
}

// No frame is stepped here, so the task can be complete only if the await went straight through. A
// failed operation is awaited like any other: the failure is read from its status and is not
// thrown.
TEST_F(AsyncOperationTest, AwaitingADoneOperationDoesNotSuspend) {
    auto operation = std::make_shared<FakeOperation>();
    operation->Finish(OperationStatus::Failed, "because");
    auto task = AwaitStatus(operation);
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.Result(), OperationStatus::Failed);
    EXPECT_EQ(operation->Error(), "because");
}

TEST_F(AsyncOperationTest, AwaiterResumesAtTheFirstFrameAfterItIsDone) {
    auto operation = std::make_shared<FakeOperation>();
    auto task = AwaitStatus(operation);
    StepFrames(3);
    EXPECT_FALSE(task.IsCompleted());
    operation->Finish(OperationStatus::Succeed);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(operation->Progress(), 1.0f);
    // Finishing marks the operation done at once but does not run the awaiter inside that call;
    // the awaiter's code runs in the next frame.
    EXPECT_FALSE(task.IsCompleted());
    StepFrame();
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.Result(), OperationStatus::Succeed);
}

// PackageFixture::SetUp has already initialised the manager when a test body begins, but no
// package exists yet.
class ResourceManagerTest : public PackageFixture {};

TEST_F(ResourceManagerTest, LibraryAndPackagesByName) {
    EXPECT_TRUE(ResourceManager::IsInitialized());
    EXPECT_THROW(ResourceManager::Initialize(), std::logic_error);
    EXPECT_EQ(ResourceManager::GetPackage("Main"), nullptr);
    auto created = ResourceManager::CreatePackage("Main");
    EXPECT_EQ(ResourceManager::GetPackage("Main"), created);
    EXPECT_THROW(ResourceManager::CreatePackage("Main"), std::logic_error);
    // A package's name becomes a folder below the cache root, and this one would lead out of it.
    EXPECT_THROW(ResourceManager::CreatePackage("../Main"), std::invalid_argument);

    ResourceManager::Destroy();
    EXPECT_FALSE(ResourceManager::IsInitialized());
    EXPECT_THROW(ResourceManager::GetPackage("Main"), std::logic_error);
    // The manager comes back empty: packages made before Destroy are not found again.
    ResourceManager::Initialize();
    EXPECT_EQ(ResourceManager::GetPackage("Main"), nullptr);
}

TEST_F(ResourceManagerTest, OperationsBeforeASuccessfulInitialisationAreRefused) {
    auto main = ResourceManager::CreatePackage("Main");
    // EXPECT_THROW checks only the type, so the message is read in a handler. ADD_FAILURE is
    // reached only when nothing was thrown.
    try {
        main->RequestPackageVersionAsync();
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("before it was initialised"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(main->UpdatePackageManifestAsync("1"), std::logic_error);
    EXPECT_THROW(main->CreateResourceDownloader(10, 3), std::logic_error);
}

TEST_F(ResourceManagerTest, InitialisingTwiceIsRefusedUnlessTheFirstFailed) {
    // A file where the cache folder should be: the first initialisation fails.
    testing_support::WriteFile(CacheRoot(), "not a folder");
    auto failed = Initialize();
    ASSERT_EQ(failed->Status(), OperationStatus::Failed);
    EXPECT_NE(failed->Error().find("Cannot create the cache folder"), std::string::npos) << failed->Error();
    // A failed initialisation leaves the package as unusable as one that was never started.
    EXPECT_THROW(package->RequestPackageVersionAsync(), std::logic_error);

    std::filesystem::remove(CacheRoot());
    // A cache folder to check: the initialisation runs on a worker.
    std::filesystem::create_directories(PackageCache());
    // Built by hand because the fixture's Initialize waits for the end, and this test needs the
    // moment while the work is still running.
    auto parameters = FileSystemParameters::CreateCacheFileSystemParameters(remote, CacheRoot());
    HostPlayModeParameters host{std::nullopt, parameters};
    auto second = package->InitializeAsync(host);
    EXPECT_EQ(second->Status(), OperationStatus::Processing);
    EXPECT_THROW(package->InitializeAsync(host), std::logic_error);
    ASSERT_TRUE(Await(*second));
    EXPECT_EQ(second->Status(), OperationStatus::Succeed);
    try {
        package->InitializeAsync(host);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("already initialised"), std::string::npos) << error.what();
    }
    EXPECT_THROW(package->CreateResourceDownloader(10, 3), std::logic_error); // no manifest yet
}

TEST_F(ResourceManagerTest, UnusableParametersAreRefused) {
    auto main = ResourceManager::CreatePackage("Main");
    // No file system is given at all, neither a built-in nor a cache one.
    EXPECT_THROW(main->InitializeAsync({}), std::invalid_argument);
    auto parameters = FileSystemParameters::CreateCacheFileSystemParameters(
        std::make_shared<FakeRemoteServices>("http://127.0.0.1:1", "http://127.0.0.1:2"), CacheRoot());
    // An unknown key is refused as soon as it is added, whereas the value 4 below is taken by
    // AddParameter and refused only by InitializeAsync.
    EXPECT_THROW(parameters.AddParameter("FILE_VERIFY_LVL", 1), std::invalid_argument);
    parameters.AddParameter(FileSystemParametersDefine::FILE_VERIFY_LEVEL, 4);
    EXPECT_THROW(main->InitializeAsync({std::nullopt, parameters}), std::invalid_argument);
    EXPECT_THROW(main->InitializeAsync({parameters, parameters}), std::invalid_argument);
    // Parameters can be created without remote services; the refusal comes when a package is
    // initialised with them.
    auto noRemote = FileSystemParameters::CreateCacheFileSystemParameters(nullptr, CacheRoot());
    EXPECT_THROW(main->InitializeAsync({std::nullopt, noRemote}), std::invalid_argument);
}

TEST_F(ResourceManagerTest, RemovingAPackageEndsItsWorkFreesItsNameAndKeepsItsCache) {
    Publish({{"a.bundle", Bytes(2000, 1)}, {"b.bundle", Bytes(3000, 2)}}, "1");
    ASSERT_EQ(Initialize()->Status(), OperationStatus::Succeed);
    ASSERT_TRUE(UpdateManifest());
    testing_support::Behaviour silent;
    // Both servers stay silent for b.bundle, otherwise the fallback would deliver it and the
    // downloader would finish before the removal.
    silent.neverAnswer = true;
    mainServer->SetBehaviour("/b.bundle", silent);
    fallbackServer->SetBehaviour("/b.bundle", silent);
    auto downloader = package->CreateResourceDownloader(10, 3);
    downloader->BeginDownload();
    ASSERT_TRUE(RunUntil([&] { return package->GetCachedFilePath("a.bundle").has_value(); }));
    ASSERT_EQ(downloader->Status(), OperationStatus::Processing);

    // Keeps the removed package alive, so the new one cannot get the same address and the
    // ASSERT_NE below compares two distinct objects.
    auto removed = package;
    EXPECT_TRUE(ResourceManager::RemovePackage(Package));
    // No frame has run since the removal, so the downloader was failed within RemovePackage
    // itself.
    EXPECT_EQ(downloader->Status(), OperationStatus::Failed);
    EXPECT_NE(downloader->Error().find("'Main' was removed from the resource manager"), std::string::npos)
        << downloader->Error();
    EXPECT_EQ(ResourceManager::GetPackage(Package), nullptr);
    EXPECT_FALSE(ResourceManager::RemovePackage(Package));
    // Gives late results of the interrupted work a chance to arrive and wrongly change the status.
    StepFrames(3);
    EXPECT_EQ(downloader->Status(), OperationStatus::Failed)
        << "nothing of the removed package finishes later";

    // The name is free again; the new package starts from the cache the removed one left.
    mainServer->ClearBehaviours();
    fallbackServer->ClearBehaviours();
    auto initialization = Initialize();
    ASSERT_NE(package, removed);
    ASSERT_EQ(initialization->Status(), OperationStatus::Succeed);
    // Only a.bundle had arrived in full before the removal.
    EXPECT_EQ(initialization->CheckResult().kept, 1u);
    ASSERT_TRUE(UpdateManifest());
    // Counted after the manifest update, so that the one request added below is the download of
    // b.bundle.
    size_t before = mainServer->Requests().size();
    auto second = Download();
    ASSERT_EQ(second->Status(), OperationStatus::Succeed) << second->Error();
    EXPECT_EQ(second->TotalDownloadCount(), 1);
    auto requests = mainServer->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().path, "/b.bundle");
}

TEST_F(ResourceManagerTest, RemovingAPackageWhileItInitialisesFailsThatInitialisation) {
    auto main = ResourceManager::CreatePackage(Package);
    EXPECT_EQ(main->InitializationStatus(), OperationStatus::None);
    auto parameters = FileSystemParameters::CreateCacheFileSystemParameters(
        std::make_shared<FakeRemoteServices>(mainServer->BaseUrl(), fallbackServer->BaseUrl()), CacheRoot());
    std::filesystem::create_directories(PackageCache()); // a cache to check, on a worker
    auto initialization = main->InitializeAsync({std::nullopt, parameters});
    // Its outcome reaches the main thread only at a frame, so it is still running here.
    ASSERT_EQ(initialization->Status(), OperationStatus::Processing);
    EXPECT_EQ(main->InitializationStatus(), OperationStatus::Processing);
    EXPECT_TRUE(ResourceManager::RemovePackage(Package));
    EXPECT_EQ(initialization->Status(), OperationStatus::Failed);
    // The caller's pointer outlives the removal and still answers, now with the failure.
    EXPECT_EQ(main->InitializationStatus(), OperationStatus::Failed);
    EXPECT_NE(initialization->Error().find("create it again to use it"), std::string::npos)
        << initialization->Error();
    // The worker's check may end during these frames; its result must not replace the failure.
    StepFrames(3);
    EXPECT_EQ(initialization->Status(), OperationStatus::Failed);

    // TearDown calls Destroy once more, so it has to accept a manager that is already gone.
    ResourceManager::Destroy();
    EXPECT_THROW(ResourceManager::RemovePackage(Package), std::logic_error);
}
