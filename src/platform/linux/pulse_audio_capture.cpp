#include "platform/linux/pulse_audio_capture.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <atomic>
#include <chrono>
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

        auto run = std::make_unique<Run>();
        run->handler = std::move(onBlock);
        if (std::string error = run->open(found.source, timeoutMs); !error.empty())
            return std::string("cannot record ") + found.source + ": " + error;
        systemLog("sound capture: recording %s", found.source.c_str());
        Run* r = run.get();
        run_ = std::move(run);
        thread_ = std::thread([r] { r->readLoop(); });
        return {};
    }

    void stop() override {
        if (!run_) return;
        {
            std::lock_guard<std::mutex> lock(run_->mutex);
            run_->stopping = true;
            run_->handler = nullptr;  // from here on no block is handed on
        }
        // The reader waits in its own main loop's poll, which this wakes: a
        // sound server that stopped answering cannot hold it.
        pa_mainloop_wakeup(run_->loop);
        thread_.join();
        run_.reset();
    }

private:
    // One recording: its main loop, connection and stream, read on the capture thread.
    struct Run {
        std::mutex mutex;  // guards handler and stopping
        BlockHandler handler;
        bool stopping = false;
        pa_mainloop* loop = nullptr;
        pa_context* context = nullptr;
        pa_stream* stream = nullptr;
        std::vector<uint8_t> block;  // the block being filled
        bool failed = false;

        ~Run() {
            if (stream) {
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
            if (context) {
                pa_context_disconnect(context);
                pa_context_unref(context);
            }
            if (loop) pa_mainloop_free(loop);
        }

        // Connects and starts recording `source`, waiting at most timeoutMs; "" or why not.
        std::string open(const std::string& source, int timeoutMs) {
            loop = pa_mainloop_new();
            if (!loop) return "no main loop";
            context = pa_context_new(pa_mainloop_get_api(loop), kClientName);
            if (!context) return "no context";
            if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                return pa_strerror(pa_context_errno(context));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(context);
                if (!PA_CONTEXT_IS_GOOD(state)) return pa_strerror(pa_context_errno(context));
                if (!stream && state == PA_CONTEXT_READY) {
                    pa_sample_spec sampleFormat{};
                    sampleFormat.format = PA_SAMPLE_S16LE;
                    sampleFormat.rate = kSoundRate;
                    sampleFormat.channels = kSoundChannels;
                    stream = pa_stream_new(context, "system sound", &sampleFormat, nullptr);
                    if (!stream) return pa_strerror(pa_context_errno(context));
                    // Fragments of one block keep the delay to about a block's length.
                    pa_buffer_attr attr{};
                    attr.maxlength = static_cast<uint32_t>(-1);
                    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
                    attr.fragsize = static_cast<uint32_t>(kSoundBlockBytes);
                    pa_stream_set_read_callback(stream, onReadable, this);
                    if (pa_stream_connect_record(stream, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
                        return pa_strerror(pa_context_errno(context));
                }
                if (stream) {
                    const pa_stream_state_t st = pa_stream_get_state(stream);
                    if (st == PA_STREAM_READY) return {};
                    if (!PA_STREAM_IS_GOOD(st)) return pa_strerror(pa_context_errno(context));
                }
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                        deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return "no answer in time";
                if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
                    pa_mainloop_dispatch(loop) < 0)
                    return "the main loop failed";
            }
        }

        // Runs the main loop until stopped or the stream fails.
        void readLoop() {
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (stopping) break;
                }
                if (failed || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
                    systemLog("sound capture: read failed: %s", pa_strerror(pa_context_errno(context)));
                    break;
                }
                if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
            }
        }

        // Hands on every whole block the stream has; a hole hands on nothing.
        static void onReadable(pa_stream* s, size_t, void* userdata) {
            auto* run = static_cast<Run*>(userdata);
            const void* data = nullptr;
            size_t length = 0;
            while (pa_stream_readable_size(s) > 0) {
                if (pa_stream_peek(s, &data, &length) < 0) {
                    run->failed = true;
                    return;
                }
                if (length == 0) break;
                if (data) {
                    const auto* bytes = static_cast<const uint8_t*>(data);
                    run->block.insert(run->block.end(), bytes, bytes + length);
                } else {
                    run->block.clear();  // a hole: the bytes around it do not join
                }
                pa_stream_drop(s);
                size_t used = 0;
                while (run->block.size() - used >= kSoundBlockBytes) {
                    std::lock_guard<std::mutex> lock(run->mutex);
                    if (run->stopping || !run->handler) return;
                    run->handler(run->block.data() + used);
                    used += kSoundBlockBytes;
                }
                run->block.erase(run->block.begin(), run->block.begin() + static_cast<std::ptrdiff_t>(used));
            }
        }
    };

    std::unique_ptr<Run> run_;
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
