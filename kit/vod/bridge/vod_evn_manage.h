// VodEvnManage: sets up the core environment on the shared recorded-session
// bridge from a download item and the VodGlobaleConfig switches (the
// downloader calls it before each download). One shared instance without
// state; called on the main thread, the set-up itself runs later as a
// heartbeat task with the values read at call time.
#pragma once

class downItem;

class VodEvnManage {
public:
    static VodEvnManage& shareManage();
    VodEvnManage(const VodEvnManage&) = delete;
    VodEvnManage& operator=(const VodEvnManage&) = delete;

    // Device type from the interface idiom, hardware decoding and pixel
    // format from VodGlobaleConfig, service type from the item's sc; sets
    // the pumping flag isVod selects.
    void setVodEvn(const downItem& item, bool isVod);
    void clearEnv(bool isVod);

private:
    VodEvnManage() = default;
};
