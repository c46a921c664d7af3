/*
 * Runs a DownloadSession and turns its results into callbacks, progress and a final status.
 * BeginDownload hands the file list to the session, whose notice posts Drain to the main loop.
 * Drain takes a snapshot, reports its events and totals, and calls End once the session has ended.
 * Abort stops the session and goes to End directly.
 */
#include "resources/ResourceDownloaderOperation.h"

#include "resources/DownloadSession.h"

#include "engine/core/Log.h"
#include "engine/core/MainLoop.h"

namespace resources {

namespace {

// A handler that throws must not leave the downloader half way through its bookkeeping.
template <typename Callback, typename Data> void Call(const Callback& callback, const Data& data) {
    if (!callback)
        return;
    try {
        callback(data);
    } catch (...) {
        engine::Log::Unhandled(std::current_exception());
    }
}

} // namespace

// m_totalCount reads m_items, which is declared earlier and so already filled. Both totals are
// taken here because BeginDownload moves the list away.
ResourceDownloaderOperation::ResourceDownloaderOperation(std::string packageName,
                                                         std::shared_ptr<FileCache> cache,
                                                         std::shared_ptr<IRemoteServices> remote,
                                                         std::vector<DownloadItem> items,
                                                         DownloadOptions options)
    : m_packageName(std::move(packageName)), m_cache(std::move(cache)), m_remote(std::move(remote)),
      m_items(std::move(items)), m_options(options), m_totalCount(int(m_items.size())) {
    for (auto& item : m_items)
        m_totalBytes += item.size;
}

const std::vector<DownloadItem>& ResourceDownloaderOperation::Items() const {
    return m_session ? m_session->Items() : m_items;
}

// Defined here, where DownloadSession is a complete type, as the unique_ptr needs in order to
// delete it.
ResourceDownloaderOperation::~ResourceDownloaderOperation() = default;

void ResourceDownloaderOperation::BeginDownload() {
    if (m_begun || IsDone())
        return;
    m_begun = true;
    SetStatus(OperationStatus::Processing);
    // No session is made for an empty list, so Drain never has a total count of 0 to divide by.
    if (m_items.empty()) {
        End(true, {});
        return;
    }
    auto self = std::static_pointer_cast<ResourceDownloaderOperation>(shared_from_this());
    std::weak_ptr<ResourceDownloaderOperation> weak = self;
    // The notice holds a weak pointer: a shared one would make the operation own itself through
    // its session. It is locked in the posted call, since the operation may be gone by then.
    m_session = std::make_unique<DownloadSession>(m_cache, m_remote, std::move(m_items), m_options, [weak] {
        engine::MainLoop::Post([weak] {
            if (auto self = weak.lock())
                self->Drain();
        });
    });
    // Started after m_session is set, because Drain returns at once without it.
    m_session->Start();
}

void ResourceDownloaderOperation::Abort(const std::string& reason) {
    if (IsDone())
        return;
    if (m_session)
        m_session->Stop();
    End(false, reason);
}

void ResourceDownloaderOperation::Drain() {
    if (!m_session || IsDone())
        return;
    DownloadSession::Snapshot snapshot = m_session->Take();
    for (auto& event : snapshot.events) {
        const DownloadItem& item = Items()[event.item];
        if (event.kind == DownloadSession::Event::Kind::FileBegin)
            Call(DownloadFileBeginCallback, DownloadFileData{m_packageName, item.name, item.size});
        else if (event.kind == DownloadSession::Event::Kind::FileFailed)
            Call(DownloadErrorCallback, DownloadErrorData{m_packageName, item.name, event.error});
    }
    if (snapshot.bytes != m_currentBytes || snapshot.finished != m_currentCount) {
        m_currentBytes = snapshot.bytes;
        m_currentCount = snapshot.finished;
        // 50 of 200 bytes give 0.25. When every file is empty the byte total is 0, so files are
        // counted instead: 1 of 4 gives 0.25.
        float progress = m_totalBytes > 0 ? float(double(m_currentBytes) / double(m_totalBytes))
                                          : float(m_currentCount) / float(m_totalCount);
        SetProgress(progress);
        Call(DownloadUpdateCallback, DownloadUpdateData{m_packageName, progress, TotalDownloadCount(),
                                                        m_totalBytes, m_currentCount, m_currentBytes});
    }
    if (snapshot.ended) {
        m_session->Stop();
        End(snapshot.succeeded, snapshot.error.empty() ? "the download was cancelled" : snapshot.error);
    }
}

void ResourceDownloaderOperation::End(bool succeeded, const std::string& error) {
    if (succeeded && m_totalCount > 0)
        engine::Log::Info("Resource package '" + m_packageName + "': downloaded " +
                          std::to_string(m_totalCount) + " files, " + std::to_string(m_totalBytes) +
                          " bytes");
    // Runs before Complete, so a finish handler is called ahead of the final status being set.
    Call(DownloadFinishCallback, DownloaderFinishData{m_packageName, succeeded});
    Complete(succeeded ? OperationStatus::Succeed : OperationStatus::Failed, error);
}

} // namespace resources
