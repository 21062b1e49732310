#include "platform/linux/pulse_audio_capture.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system_log.h"

namespace zev::platform {
namespace {

constexpr const char* kClientName = "KTR-810";

// State of one query, filled in by libpulse's callbacks on the calling thread.
struct Query {
    bool failed = false;  // the connection failed or ended
    bool haveServerInfo = false;
    std::string defaultSink;
    bool sinkDone = false;
    std::string monitor;
    bool sourceDone = false;
    bool sourceFound = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (info && info->default_sink_name) q->defaultSink = info->default_sink_name;
    q->haveServerInfo = true;
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (eol != 0) {
        q->sinkDone = true;
        return;
    }
    if (info && info->monitor_source_name) q->monitor = info->monitor_source_name;
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (eol != 0) {
        q->sourceDone = true;
        return;
    }
    if (info) q->sourceFound = true;
}

class PulseAudioCapture : public AudioCapture {
public:
    ~PulseAudioCapture() override { stop(); }

    AudioPresence probe(int timeoutMs) override { return lookUpMonitorSource(timeoutMs).presence; }

    std::string start(BlockHandler onBlock, int timeoutMs) override {
        stop();
        // Only the monitor is ever recorded: without one nothing (no microphone) is.
        const MonitorLookup found = lookUpMonitorSource(timeoutMs);
        if (found.presence != AudioPresence::Present) return presenceText(found.presence);

        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_S16LE;
        sampleFormat.rate = kSoundRate;
        sampleFormat.channels = kSoundChannels;
        // Fragments of one block keep the delay to about a block's length.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(kSoundBlockBytes);
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, kClientName, PA_STREAM_RECORD, found.source.c_str(), "system sound",
                                          &sampleFormat, nullptr, &attr, &error);
        if (!stream) return std::string("cannot record ") + found.source + ": " + pa_strerror(error);

        auto run = std::make_shared<Run>();
        run->handler = std::move(onBlock);
        run->stream = stream;
        systemLog("sound capture: recording %s", found.source.c_str());
        run_ = run;
        thread_ = std::thread([run] { readLoop(*run); });
        return {};
    }

    void stop() override {
        if (!run_) return;
        {
            std::lock_guard<std::mutex> lock(run_->mutex);
            run_->stopping = true;
            run_->handler = nullptr;  // from here on no block is handed on
        }
        // A read returns within a block's length while the server runs; one
        // that hangs (a stopped server) must not hang the caller: the thread
        // is then left to end on its own, with nothing left to call.
        std::unique_lock<std::mutex> lock(run_->mutex);
        const bool ended = run_->endedCv.wait_for(lock, std::chrono::seconds(2), [this] { return run_->ended; });
        lock.unlock();
        if (ended) {
            thread_.join();
        } else {
            systemLog("sound capture: the sound server does not answer; its reader is left to end");
            thread_.detach();
        }
        run_.reset();
    }

private:
    struct Run {
        std::mutex mutex;
        std::condition_variable endedCv;
        BlockHandler handler;
        bool stopping = false;
        bool ended = false;
        pa_simple* stream = nullptr;
    };

    static void readLoop(Run& run) {
        std::vector<uint8_t> block(kSoundBlockBytes);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(run.mutex);
                if (run.stopping) break;
            }
            int error = 0;
            // A failed read hands on nothing: the block may hold stale bytes.
            if (pa_simple_read(run.stream, block.data(), block.size(), &error) < 0) {
                systemLog("sound capture: read failed: %s", pa_strerror(error));
                break;
            }
            std::lock_guard<std::mutex> lock(run.mutex);
            if (run.stopping || !run.handler) break;
            run.handler(block.data());
        }
        pa_simple_free(run.stream);
        std::lock_guard<std::mutex> lock(run.mutex);
        run.ended = true;
        run.endedCv.notify_all();
    }

    std::shared_ptr<Run> run_;
    std::thread thread_;
};

}  // namespace

MonitorLookup lookUpMonitorSource(int timeoutMs) {
    MonitorLookup result;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return result;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), kClientName);
    if (!context) {
        pa_mainloop_free(loop);
        return result;
    }
    Query q;
    bool connected = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    enum class Step { Connecting, ServerInfo, SinkInfo, SourceInfo, Done } step = Step::Connecting;
    pa_operation* op = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (connected && step != Step::Done) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (!PA_CONTEXT_IS_GOOD(state)) break;
        if (step == Step::Connecting && state == PA_CONTEXT_READY) {
            result.presence = AudioPresence::NoMonitor;  // the server answers
            op = pa_context_get_server_info(context, onServerInfo, &q);
            step = Step::ServerInfo;
        } else if (step == Step::ServerInfo && q.haveServerInfo) {
            if (op) pa_operation_unref(op);
            op = nullptr;
            if (q.defaultSink.empty()) break;
            op = pa_context_get_sink_info_by_name(context, q.defaultSink.c_str(), onSinkInfo, &q);
            step = Step::SinkInfo;
        } else if (step == Step::SinkInfo && q.sinkDone) {
            if (op) pa_operation_unref(op);
            op = nullptr;
            if (q.monitor.empty()) break;
            op = pa_context_get_source_info_by_name(context, q.monitor.c_str(), onSourceInfo, &q);
            step = Step::SourceInfo;
        } else if (step == Step::SourceInfo && q.sourceDone) {
            if (q.sourceFound) {
                result.presence = AudioPresence::Present;
                result.source = q.monitor;
            }
            step = Step::Done;
            break;
        }
        if (step != Step::Connecting && !op) break;  // the request could not be sent
        const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            systemLog("sound server: no answer within %d ms", timeoutMs);
            break;
        }
        if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            break;
    }
    if (op) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return result;
}

std::shared_ptr<AudioCapture> makePulseAudioCapture() { return std::make_shared<PulseAudioCapture>(); }

}  // namespace zev::platform
