// CLiveDecodePipeline: a live player's decoding. Audio is decoded on the
// player's thread (the core's main task thread) as the player plays it: the
// first audio message chooses the codec, an AAC configuration is kept and
// put before each frame as an ADTS header. H.264 is classified there and
// decoded on the pipeline's own decode thread; each picture comes back to
// the main task thread as a message and waits in a short list that the
// player's 10 ms tick releases against its audio clock (Release). Without a
// decode thread video is decoded in place; raw H.264 output is not decoded
// at all but handed over as Annex B frames.
//
// What differs between players are settings and small strategies:
// - kept pictures (SetKeptPictures): how many wait for the tick; 0 shows
//   each as it comes back;
// - a newest-picture slot (SetNewestPictureSlot): the decode thread leaves
//   its picture in one slot instead, and the player takes it on its own
//   pace (TakeNewestPicture); a waiting picture stays unless the stream
//   size changed;
// - a key-frame gate (SetKeyFrameGate): decides on the decode thread which
//   frames to skip when it lags behind the newest key frame posted; without
//   one, frames queued before a newer key frame are skipped;
// - audio on a task thread (SetAudioOnThread): frames the player framed
//   itself (DecodeAudioFrame) are decoded on a thread of the pipeline's own,
//   through an optional stage (a tempo change), and their PCM comes back to
//   the main task thread.
//
// Threads: the decode thread runs CVideoMsg only, the audio thread
// CAudioMsg only. The video decoder is created, used and destroyed only
// under the pipeline's lock, whichever thread does it; the audio thread's
// decoder and stage are its own and freed after it is joined. Close (and the
// destructor) stops and joins both threads first, before anything is freed:
// the stop waits for the frames queued before it and ends any posted later
// unrun. A picture or PCM message holds an alive watch of the pipeline, so
// one that arrives after the pipeline is gone is deleted unshown.
//
// The player supplies its sink, its closed/paused/playing state and its
// reaction to the audio codec through ILiveDecodeHost; the output formats
// are settings given at construction.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/msg.h"
#include "core/base/mutex_wrapper.h"
#include "core/live/common/media/live_picture_blocks.h"
#include "core/play/live_alive_token.h"
#include "core/play/live_output_format.h"

class CDataPackage;
class CFlv2TsH264;
class CThreadWrapper;
class IMsgQueue;
class IRtmpPlayerSink;
class IUniAudioDecoder;
class IUniVideoDecoder;

// What the decode pipeline asks of its player.
class ILiveDecodeHost {
public:
    // Runs call under the player's sink lock (recursive) with the player's
    // sink field, null when it has none.
    virtual void WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) = 0;
    // Audio is closed or paused: decoded audio would not be heard.
    virtual bool DecodeAudioOff() = 0;
    // Video is closed or paused: a decoded picture would not be seen.
    virtual bool DecodeVideoOff() = 0;
    // Asked on the decode thread before each frame: the player still plays.
    virtual bool DecodeWanted() = 0;
    // The first audio message named the codec (AAC or not).
    virtual void DecodeAudioCodec(bool aac) = 0;
    // Asked on the main task thread before a picture or PCM decoded on a
    // thread goes to the sink: false drops it.
    virtual bool DecodeOutputWanted() { return true; }
    // A picture (audio false) or PCM decoded on a thread reached the sink.
    virtual void DecodeOutputDone(bool /*audio*/) {}

protected:
    ~ILiveDecodeHost() = default;
};

// Skips frames on the decode thread while it lags behind the newest key
// frame posted. Posting and the decode thread both use it: it locks itself.
class ILiveKeyFrameGate {
public:
    // A key frame at stamp is about to be posted (main task thread).
    virtual void KeyPosted(DWORD stamp) = 0;
    // The decode thread reached a posted key frame, whatever the play state.
    virtual bool MarkerReached() = 0;
    // The frame at stamp (a key frame when key is set) is to be skipped.
    virtual bool Drop(DWORD stamp, bool key, DWORD* haveKey = nullptr, DWORD* haveKeyTime = nullptr) = 0;
    virtual void Reset() = 0;

protected:
    ~ILiveKeyFrameGate() = default;
};

// Works on decoded PCM on the audio thread before it goes out (a tempo
// change); out may be called any number of times, none to drop the PCM.
class ILiveAudioStage {
public:
    using Output = std::function<void(const BYTE* pcm, DWORD length)>;
    virtual void Process(const BYTE* pcm, DWORD length, float speed, const Output& out) = 0;

protected:
    ~ILiveAudioStage() = default;
};

class CLiveDecodePipeline {
public:
    class CVideoMsg;
    class CVideoDecodeMsg;
    class CAudioMsg;
    class CAudioDecodeMsg;

    // The codecs of DecodeAudioFrame.
    enum AudioCodec : int { kAudioAac = 0, kAudioSpeex = 1 };

    CLiveDecodePipeline(ILiveDecodeHost* host, const CLiveAudioFormat& audioFormat, int pixelKind,
                        bool rawH264);
    ~CLiveDecodePipeline();
    CLiveDecodePipeline(const CLiveDecodePipeline&) = delete;
    CLiveDecodePipeline& operator=(const CLiveDecodePipeline&) = delete;

    // One FLV audio tag body: decoded, and handed to the sink when output.
    int PlayAudio(CDataPackage& data, DWORD time, bool output);
    // One FLV video tag body: posted to the decode thread, decoded in place
    // without one, or handed over as Annex B for raw H.264 output.
    int PlayVideo(CDataPackage& data, DWORD time);

    // One H.264 payload (after the 5-byte FLV video header) that the player
    // classified (CVideoMsg::Kind) and routed itself: posted to the decode
    // thread whatever the switches, decoded in place without one. A replayed
    // frame only brings the decoder up to date: never shown, never gated.
    int DecodeFrame(int kind, std::string payload, DWORD time, bool replay = false);
    // One encoded audio frame the player framed itself (ADTS for AAC), to the
    // audio thread; its decoder follows codec in message order. speed goes to
    // the stage with it.
    int DecodeAudioFrame(std::string frame, DWORD time, AudioCodec codec, float speed);

    // Starts the decode thread (a join), and the audio thread when audio is
    // decoded on one; nothing for a thread that runs already.
    int StartThread();
    // Stops and joins the threads (after the frames queued before the stop;
    // any posted later end unrun); the audio thread's decoder goes with it.
    void StopThread();
    // Both decoders go; the next audio message chooses the codec again.
    void DestroyDecoders();
    // The end: the thread stopped and joined, the decoders and the waiting
    // pictures freed; a late frame finds the pipeline closed.
    void Close();
    // The pipeline of a new or reset play: open, no decoders, no codec, no
    // stream size, nothing output yet.
    void Reset();

    // Releases the waiting pictures whose time the audio clock reached since
    // the last one shown, up to three per tick, at least one.
    void Release(DWORD now);
    size_t PictureCount() const { return m_lstDecodedVideo.size(); }
    // How many decoded pictures wait for Release (5 unless set); 0 hands each
    // picture to the sink as soon as it is back on the main task thread.
    void SetKeptPictures(size_t count) { m_nKeptPictures = count; }
    // On the decode thread, a configuration record waits for the next key
    // frame and a new decoder is made there, once, however many records came
    // before it (off unless set: a record makes a new decoder at once).
    void SetConfigurationAtKeyFrame(bool atKey) { m_bConfigAtKey = atKey; }
    // Pictures decoded on the thread wait in one slot, the newest kept only
    // when the stream size changed or none waits; TakeNewestPicture hands it
    // out (off unless set; set before the decode thread starts).
    void SetNewestPictureSlot(bool slot) { m_bSlot = slot; }
    // The waiting picture to the sink, unless video is off (then dropped).
    void TakeNewestPicture();
    // The slot emptied and its memory freed.
    void ClearNewestPicture();
    // The gate for frames posted to the decode thread (not owned; outlives
    // the pipeline's threads). Set before the decode thread starts.
    void SetKeyFrameGate(ILiveKeyFrameGate* gate) { m_gate = gate; }
    // DecodeAudioFrame's frames are decoded on an audio thread, through stage
    // when one is given (not owned; outlives the audio thread). Set before
    // StartThread.
    void SetAudioOnThread(ILiveAudioStage* stage) {
        m_bAudioThread = true;
        m_audioStage = stage;
    }

    // Holds the decoder lock for a scope (a conference switch), so the decode
    // thread waits until the player has started over.
    class CHold {
    public:
        explicit CHold(CLiveDecodePipeline& pipeline) : m_lock(pipeline.m_decoderLock) { m_lock.Lock(); }
        ~CHold() { m_lock.Unlock(); }
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;

    private:
        CMutexWrapper& m_lock;
    };

    bool IsAac() const { return m_bAacAudio; }
    void SetAac(bool aac) { m_bAacAudio = aac; }
    // The size of the last decoded audio frame, which paces the next.
    DWORD LastPcmLen() const { return m_nLastPcmLen; }
    void SetLastPcmLen(DWORD bytes) { m_nLastPcmLen = bytes; }
    // The stream size the server announced, for raw H.264 output.
    DWORD MetaWidth() const { return m_nMetaWidth; }
    DWORD MetaHeight() const { return m_nMetaHeight; }
    void SetMetaWidth(DWORD width) { m_nMetaWidth = width; }
    void SetMetaHeight(DWORD height) { m_nMetaHeight = height; }
    // When audio last went out (the speaker mode ending counts).
    DWORD LastAudioOutTick() const { return m_dwLastAudioOutTick; }
    void NoteAudioOut(DWORD tick) { m_dwLastAudioOutTick = tick; }
    // The decode thread, for tests that wait for its queue to drain.
    CThreadWrapper* DecodeThreadForTest() const { return m_video_thread; }
    CThreadWrapper* AudioThreadForTest() const { return m_audio_thread; }

private:
    void PostFrame(int type, std::string payload, DWORD time, bool replay);
    int DecodeInPlace(int type, std::string& payload, DWORD time, bool replay);
    void DecodeOnThread(CVideoMsg& msg);
    // Decode thread, under m_decoderLock: the picture into the slot.
    void FillSlot(const BYTE* picture, DWORD length, DWORD time, int width, int height);
    // Audio thread.
    void DecodeAudioOnThread(CAudioMsg& msg);
    bool ThreadAudioDecoderFor(int codec);
    void PostPcm(const BYTE* pcm, DWORD length, DWORD time, WORD level);
    // Main task thread: PCM back from the audio thread.
    void OnAudioDecoded(CAudioDecodeMsg& msg);
    void OnVideoDecoded(CVideoDecodeMsg* msg);
    void DeliverDecoded(CVideoDecodeMsg* msg);
    void ShowDecoded(CVideoDecodeMsg& msg);
    void ClearDecodedVideo();
    // A new decoder for a sequence header; under m_decoderLock.
    void NewVideoDecoder(std::string& header);
    // A heap package holding a copy of the picture, for the main task thread;
    // decode thread, under m_decoderLock.
    CDataPackage* CopyPicture(const BYTE* picture, DWORD length);

    ILiveDecodeHost* m_host; // not owned; outlives the pipeline
    const CLiveAudioFormat m_audioFormat;
    const int m_nPixelKind;
    const bool m_bRawH264;

    CMutexWrapper m_decoderLock; // recursive
    bool m_bFirstAudio = true;
    bool m_bAacAudio = false;
    std::string m_strAudioConfig;
    BYTE m_nAudioHeaderLen = 1;
    IUniAudioDecoder* m_audio = nullptr; // owned; main thread only
    DWORD m_nLastPcmLen = 0;
    IUniVideoDecoder* m_pVideoDecoder = nullptr; // owned; guarded by m_decoderLock
    bool m_bClosing = false;                     // guarded by m_decoderLock
    std::atomic<bool> m_bWaitKeyFrame{false};
    bool m_bConfigAtKey = false;                // set before the decode thread starts
    std::string m_pendingConfig;                // guarded by m_decoderLock
    CLivePictureBlocks m_pictureBlocks;         // decode thread, under m_decoderLock
    CThreadWrapper* m_video_thread = nullptr;   // owned
    IMsgQueue* m_pMainQueue = nullptr;          // the constructing thread's queue; not owned
    std::unique_ptr<CFlv2TsH264> m_flvToAnnexB; // raw H.264 output only
    DWORD m_nMetaWidth = 0;
    DWORD m_nMetaHeight = 0;
    DWORD m_dwLastAudioOutTick = 0;
    DWORD m_dwLastVideoOutTick = 0;
    DWORD m_dwLastVideoOutTs = 0;
    std::list<CVideoDecodeMsg*> m_lstDecodedVideo; // owned; main thread only
    size_t m_nKeptPictures = 5;

    // The newest-picture slot.
    bool m_bSlot = false;     // set before the decode thread starts
    CMutexWrapper m_slotLock; // guards the four below
    std::string m_slot;
    DWORD m_slotTime = 0;
    bool m_bSlotReady = false;
    std::atomic<bool> m_bSizeChanged{false}; // set by the decode thread, cleared by each post
    std::atomic<int> m_nWidth{0};
    std::atomic<int> m_nHeight{0};

    ILiveKeyFrameGate* m_gate = nullptr; // not owned

    // Audio on a thread of its own.
    bool m_bAudioThread = false;               // set before StartThread
    ILiveAudioStage* m_audioStage = nullptr;   // not owned; audio thread
    CThreadWrapper* m_audio_thread = nullptr;  // owned
    IUniAudioDecoder* m_threadAudio = nullptr; // owned; audio thread, freed after its join
    int m_threadAudioCodec = -1;               // audio thread

    // Declared last, so it expires before the members a late picture would touch.
    CLiveAliveToken m_alive;
};

// Carries one H.264 payload to the decode thread, which the pipeline stops
// and joins before it goes.
class CLiveDecodePipeline::CVideoMsg : public IMsg {
public:
    enum Kind : int { kSequenceHeader = 0, kKeyFrame = 1, kOtherFrame = 2 };

    CVideoMsg(CLiveDecodePipeline* pipeline, CLiveAliveWatch alive, std::string data, int type, DWORD time)
        : m_pipeline(pipeline), m_alive(std::move(alive)), m_data(std::move(data)), m_type(type),
          m_time(time) {}
    int OnMsgHandled() override;

    CLiveDecodePipeline* m_pipeline; // not owned; outlives the decode thread
    CLiveAliveWatch m_alive;         // handed on to the picture
    std::string m_data;              // after the 5-byte FLV video header
    int m_type;
    DWORD m_time;
    bool m_replay = false; // decoded to bring the decoder up to date, not shown
    bool m_marker = false; // a key frame the gate counted when it was posted
};

// Carries one encoded audio frame to the audio thread, which the pipeline
// stops and joins before it goes.
class CLiveDecodePipeline::CAudioMsg : public IMsg {
public:
    CAudioMsg(CLiveDecodePipeline* pipeline, std::string frame, DWORD time, int codec, float speed)
        : m_pipeline(pipeline), m_frame(std::move(frame)), m_time(time), m_codec(codec), m_speed(speed) {}
    int OnMsgHandled() override;

    CLiveDecodePipeline* m_pipeline; // not owned; outlives the audio thread
    std::string m_frame;
    DWORD m_time;
    int m_codec;
    float m_speed; // the speed when posted
};

// Carries PCM back to the main task thread; deleted unheard once the
// pipeline is gone.
class CLiveDecodePipeline::CAudioDecodeMsg : public IMsg {
public:
    CAudioDecodeMsg(CLiveDecodePipeline* pipeline, CLiveAliveWatch alive, std::string pcm, DWORD time,
                    WORD level)
        : m_pipeline(pipeline), m_alive(std::move(alive)), m_pcm(std::move(pcm)), m_time(time),
          m_level(level) {}
    int OnMsgHandled() override;

    CLiveDecodePipeline* m_pipeline; // not owned; valid only while m_alive says so
    CLiveAliveWatch m_alive;
    std::string m_pcm;
    DWORD m_time;
    WORD m_level;
};

// Carries one picture back to the main task thread, where the pipeline may
// be gone already: it holds an alive watch and is deleted unshown then.
class CLiveDecodePipeline::CVideoDecodeMsg : public IMsg {
public:
    CVideoDecodeMsg(CLiveDecodePipeline* pipeline, CLiveAliveWatch alive, DWORD time, CDataPackage* package,
                    WORD width, WORD height)
        : m_pipeline(pipeline), m_alive(std::move(alive)), m_time(time), m_package(package), m_width(width),
          m_height(height) {}
    ~CVideoDecodeMsg() override;
    CVideoDecodeMsg(const CVideoDecodeMsg&) = delete;
    CVideoDecodeMsg& operator=(const CVideoDecodeMsg&) = delete;

    int OnMsgHandled() override;
    // Deletes the message unless the pipeline's list kept it. A message that
    // a stopped queue drops without running is deleted too.
    void OnDestory() override {
        if (m_deleteOnDestroy)
            delete this;
    }

    CLiveDecodePipeline* m_pipeline; // not owned; valid only while m_alive says so
    CLiveAliveWatch m_alive;
    DWORD m_time;
    CDataPackage* m_package; // owned
    WORD m_width;
    WORD m_height;
    bool m_deleteOnDestroy = true;
};
