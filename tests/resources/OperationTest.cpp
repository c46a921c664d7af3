#include "resources/AsyncOperation.h"
#include "resources/ResourceManager.h"
#include "tests/resources/PackageFixture.h"

#include <stdexcept>

using namespace resources;
using namespace resources_test;

namespace {

class FakeOperation : public AsyncOperation {
public:
    void Finish(OperationStatus status, std::string error = {}) { Complete(status, std::move(error)); }
};

class AsyncOperationTest : public testing_support::EngineFixture {};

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
    EXPECT_FALSE(task.IsCompleted());
    StepFrame();
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.Result(), OperationStatus::Succeed);
}

class ResourceManagerTest : public PackageFixture {};

TEST_F(ResourceManagerTest, LibraryAndPackagesByName) {
    EXPECT_TRUE(ResourceManager::IsInitialized());
    EXPECT_THROW(ResourceManager::Initialize(), std::logic_error);
    EXPECT_EQ(ResourceManager::GetPackage("Main"), nullptr);
    auto created = ResourceManager::CreatePackage("Main");
    EXPECT_EQ(ResourceManager::GetPackage("Main"), created);
    EXPECT_THROW(ResourceManager::CreatePackage("Main"), std::logic_error);
    EXPECT_THROW(ResourceManager::CreatePackage("../Main"), std::invalid_argument);

    ResourceManager::Destroy();
    EXPECT_FALSE(ResourceManager::IsInitialized());
    EXPECT_THROW(ResourceManager::GetPackage("Main"), std::logic_error);
    ResourceManager::Initialize();
    EXPECT_EQ(ResourceManager::GetPackage("Main"), nullptr);
}

TEST_F(ResourceManagerTest, OperationsBeforeASuccessfulInitialisationAreRefused) {
    auto main = ResourceManager::CreatePackage("Main");
    try {
        main->RequestPackageVersionAsync();
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("before it was initialised"), std::string::npos) << error.what();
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
    EXPECT_THROW(package->RequestPackageVersionAsync(), std::logic_error);

    std::filesystem::remove(CacheRoot());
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
    EXPECT_THROW(main->InitializeAsync({}), std::invalid_argument);
    auto parameters = FileSystemParameters::CreateCacheFileSystemParameters(
        std::make_shared<FakeRemoteServices>("http://127.0.0.1:1", "http://127.0.0.1:2"), CacheRoot());
    EXPECT_THROW(parameters.AddParameter("FILE_VERIFY_LVL", 1), std::invalid_argument);
    parameters.AddParameter(FileSystemParametersDefine::FILE_VERIFY_LEVEL, 4);
    EXPECT_THROW(main->InitializeAsync({std::nullopt, parameters}), std::invalid_argument);
    EXPECT_THROW(main->InitializeAsync({parameters, parameters}), std::invalid_argument);
    auto noRemote = FileSystemParameters::CreateCacheFileSystemParameters(nullptr, CacheRoot());
    EXPECT_THROW(main->InitializeAsync({std::nullopt, noRemote}), std::invalid_argument);
}
