// The exported factories of the audio decoders.
#include "core/media/codec/audio/aac_decoder.h"
#include "core/media/codec/audio/speex_decoder.h"

// Kind 1 is Speex and kind 0 is AAC; any other kind gives null.
extern "C" IUniAudioDecoder* CreateUniAudioDecode(int kind, int sampleRate, int channels) {
    if (kind == 1)
        return new CUniSpeexCodec(sampleRate, channels);
    if (kind == 0)
        return new CUniAacCodec(sampleRate, channels);
    return nullptr;
}

// Deletes only decoders whose type is 0 or 1; null or any other type returns -1 and is not
// deleted.
extern "C" int DestroyUniAudioDecode(IUniAudioDecoder* decoder) {
    if (!decoder)
        return -1;
    const int type = decoder->GetDecodeType();
    if (type != 0 && type != 1)
        return -1;
    delete decoder;
    return 0;
}
