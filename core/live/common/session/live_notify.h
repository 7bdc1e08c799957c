// The session notifications that every live player acts on alike, whichever
// form they came in (an RTMP notification of the RTMP player, a "module"
// element of the CDN, HLS and WebSocket players' command channels): the
// "document action" animation step, live text, lottery, layout focus and the
// online count. A player implements ILiveNotifyTarget; a dispatcher reads
// the values of its own form and calls the handler of the row. Pure text
// helpers read the XML the RTMP form carries. All on the player's thread
// (the core's main task thread).
#pragma once

#include <functional>
#include <string>

#include "core/base/base_types.h"
#include "core/live/rtmp_player_interface.h"

class ILiveNotifyTarget {
public:
    // Runs `call` on the player's sink while holding the player's sink lock;
    // nothing happens without a sink.
    virtual void CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) = 0;
    // Records an animation step (decimal text) at the player's place on the
    // media timeline; it reaches the sink as OnAnimation when the media
    // that came with it plays.
    virtual void OnAnimation(const std::string& step, DWORD timestamp) = 0;

protected:
    ~ILiveNotifyTarget() = default;
};

// "document action": the frame index of the module's "command" element.
void LiveNotifyDocumentAction(ILiveNotifyTarget& target, const std::string& frameIdx, DWORD timestamp);
// Live text in a language.
void LiveNotifyLiveText(ILiveNotifyTarget& target, const std::string& lang, const std::string& text);
// A lottery command with its text.
void LiveNotifyLottery(ILiveNotifyTarget& target, DWORD command, const std::string& text);
// The module the organiser puts in front.
void LiveNotifyLayout(ILiveNotifyTarget& target, DWORD module);
// Users online.
void LiveNotifyOnlineCount(ILiveNotifyTarget& target, DWORD count);

// The first top-level "module" element of an XML text: its "name" and the
// "frameIdx" of its first "command" child (each empty when missing). False
// when the text does not parse or holds no such element.
bool LiveParseXmlNotify(const std::string& xml, std::string& name, std::string& frameIdx);
// The first top-level "ems" element of an XML text: its "lang" attribute and
// its own text (each empty when missing). False as above.
bool LiveParseLiveTextEms(const std::string& xml, std::string& lang, std::string& text);
