import { describe, expect, it } from "vitest";
import { failureText, failureTexts } from "./failureText";

const source = "/home/ana/Videos/My clip.mp3";
const { damaged, gone, permission, readOnly, noSpace, nameTooLong, combination } = failureTexts;

describe("failureText", () => {
  // Lines as ffmpeg writes them (5.1 and later), with and without the
  // "[context @ 0x…]" prefix that the failure line may or may not keep.
  it.each([
    // a file that is not media, a cut-off MP4, an empty file
    ["/home/ana/Videos/junk.mp4: Invalid data found when processing input", damaged],
    ["[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55fda84478c0] moov atom not found", damaged],
    ["[mov,mp4,m4a,3gp,3g2,mj2] moov atom not found", damaged],
    ["Error while decoding stream #0:0: Invalid data found when processing input", damaged],
    // a decoder that stops on the data, whatever error number it gives
    ["Error while decoding stream #0:1", damaged],
    ["Error while decoding stream #0:1: Operation not permitted", damaged],
    ["[mp3 @ 0x55b6252798c0] Failed to read frame size: Could not seek to 1026.", damaged],
    [`${source}: Invalid argument`, damaged],
    [`${source}: End of file`, damaged],
    // the same cause about another file, or without a file, is not the input's
    ["/home/ana/Videos/out.mp3: Invalid argument", null],
    ["Invalid argument", null],
    // the file is gone, or the folder to write in
    [`${source}: No such file or directory`, gone],
    ["/media/usb/out/My clip.mp4: No such file or directory", gone],
    // no permission, a read-only folder
    [`${source}: Permission denied`, permission],
    ["/srv/share/My clip.mp4: Operation not permitted", permission],
    ["/media/cdrom/My clip.mp4: Read-only file system", readOnly],
    // no space left: from the engine's write or from the run's own write check
    ["av_interleaved_write_frame(): No space left on device", noSpace],
    ["No space left on device", noSpace],
    ["Error writing trailer of /mnt/small/x.mp4: Disk quota exceeded", noSpace],
    // a name too long
    [`/home/ana/${"a".repeat(300)}.mkv: File name too long`, nameTooLong],
    // the engine cannot write this combination
    ["[libopus @ 0x562641946240] Specified sample rate 22050 is not supported", combination],
    ["[aac] Specified sample rate 7000 is not supported", combination],
    [
      "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height",
      combination,
    ],
    ["[vost#0:0/libx264 @ 0x5581a0] Error initializing output stream: encoder setup failed", combination],
    ["[aost#0:0/libopus] Error while opening encoder - maybe incorrect parameters such as bit_rate, rate, width or height.", combination],
    ["Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument", combination],
    ["[mp4 @ 0x1] Could not find tag for codec pcm_s16le in stream #1, codec not currently supported in container", combination],
    ["[libmp3lame] Unsupported sample rate 96000", combination],
    ["[opus @ 0x55cbe21b5f00] The encoder 'opus' is experimental but experimental codecs are not enabled, add '-strict -2' if you want to use it.", combination],
    // causes with no sentence of their own keep only the engine's line
    ["ffmpeg exited with code 1", null],
    ["ffmpeg exited with code 0 but its output cannot be read", null],
    ["Conversion failed!", null],
    ["", null],
    // the engine could not start: not this file's fault
    ["could not start ffmpeg: No such file or directory", null],
    ["could not start ffmpeg: Permission denied", null],
  ] as const)("%s", (line, expected) => {
    expect(failureText(line, source)).toBe(expected);
  });

  it("reads an unopenable input only when it knows the input's path", () => {
    expect(failureText(`${source}: Invalid argument`)).toBeNull();
    expect(failureText(`${source}: Invalid argument`, "/home/ana/Videos/other.mp3")).toBeNull();
  });
});
