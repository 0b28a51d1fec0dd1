/*
 * Renders a patch block read from a file, for people as aligned text and for tools as JSON.
 * PatchToJson and PatchToText cover the header and its steps. WithTrailer and WithCompact take the
 * JSON by value and return it with one member added, so a caller can chain them after PatchToJson;
 * TrailerText and CompactText give the matching text sections. Every stored text is converted from
 * GBK to UTF-8 before it is shown. Loops over a header's steps stop at MaxSteps even when
 * stepCount is larger.
 */
#include "tool/inspect.h"

#include <stdio.h>

#include "tool/patch_model.h"
#include "tool/text_convert.h"

namespace {

// Stored texts are GBK; all output of this file is UTF-8.
std::string Utf8(const PatchText& text) { return GbkToUtf8(TextOf(text)); }

// One line for any text: quoted, with line breaks and other control bytes
// escaped so that the layout stays readable.
std::string Shown(const PatchText& text) {
    std::string out = "\"";
    for (unsigned char c : Utf8(text)) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else
            out += (char)c;
    }
    return out + "\"";
}

std::string KindText(uint8_t kind) {
    const char* name = OpKindName(kind);
    if (name) return name;
    // An unnamed kind keeps its number visible, for example "kind 9 (runs as replace-all)".
    return "kind " + std::to_string(kind) + " (runs as replace-all)";
}

// Hex, and the printable reading beside it when there is one.
std::string BytesShown(const PatchText& text) {
    std::string bytes = TextOf(text);
    if (bytes.empty()) return "(empty)";
    std::string out = HexBytes(bytes, " ");
    bool printable = true;
    // The quoted reading is added only when every byte lies from 0x20 to 0x7E. Those bytes read
    // the same in GBK as in ASCII, so the reading matches the hex: "AB" shows as 41 42 followed by
    // "AB" in quotes.
    for (unsigned char c : bytes) printable = printable && c >= 0x20 && c < 0x7F;
    if (printable) out += "  " + Shown(text);
    return out;
}

} // namespace

nlohmann::json PatchToJson(const PatchData& patch) {
    const PatchHeader& h = patch.header;
    nlohmann::json j;
    j["scrambled"] = h.scrambled != 0;
    j["window_title"] = Utf8(h.windowTitle);
    j["headline"] = Utf8(h.headline);
    j["notes"] = Utf8(h.notes);
    j["about"] = Utf8(h.aboutText);
    j["links"] = nlohmann::json::array();
    j["links"].push_back({{"caption", Utf8(h.link1Caption)}, {"target", Utf8(h.link1Target)}});
    j["links"].push_back({{"caption", Utf8(h.link2Caption)}, {"target", Utf8(h.link2Target)}});
    j["steps"] = nlohmann::json::array();
    // Steps beyond stepCount hold nothing, and the MaxSteps bound keeps a damaged count from
    // reading past the steps array.
    for (int i = 0; i < h.stepCount && i < MaxSteps; i++) {
        const PatchStep& s = patch.steps[i];
        nlohmann::json step;
        step["target"] = Utf8(s.targetName);
        step["expected_size"] = s.expectedSize;
        step["expected_crc"] = Crc32Hex(s.expectedCrc);
        step["size_text"] = Utf8(s.sizeText);
        step["date_text"] = Utf8(s.dateText);
        step["filter"] = Utf8(s.filter);
        step["check_size"] = s.checkSize != 0;
        step["check_crc"] = s.checkCrc != 0;
        step["show_date"] = s.showDate != 0;
        step["ops"] = nlohmann::json::array();
        for (int32_t k = 0; k < s.opCount; k++) {
            const PatchOp& op = s.ops[k];
            const char* name = OpKindName(op.kind);
            // The kind number is kept beside its name, so an unknown kind can still be told apart
            // from another unknown one.
            step["ops"].push_back({{"kind", op.kind},
                                   {"name", name ? name : "unknown"},
                                   {"offset", op.offset},
                                   {"data", HexBytes(TextOf(op.data), "")},
                                   {"pattern", HexBytes(TextOf(op.pattern), "")}});
        }
        j["steps"].push_back(step);
    }
    return j;
}

// markerOffset is only printed; nothing here is read from that position.
std::string PatchToText(const PatchData& patch, int32_t markerOffset) {
    const PatchHeader& h = patch.header;
    std::string out;
    out += "patch block at byte " + std::to_string(markerOffset) + ", " +
           (h.scrambled ? "scrambled" : "not scrambled") + "\n";
    out += "window title: " + Shown(h.windowTitle) + "\n";
    out += "headline:     " + Shown(h.headline) + "\n";
    out += "notes:        " + Shown(h.notes) + "\n";
    out += "about:        " + Shown(h.aboutText) + "\n";
    out += "link 1:       " + Shown(h.link1Caption) + " -> " + Shown(h.link1Target) + "\n";
    out += "link 2:       " + Shown(h.link2Caption) + " -> " + Shown(h.link2Target) + "\n";
    out += "steps:        " + std::to_string(h.stepCount) + "\n";
    for (int i = 0; i < h.stepCount && i < MaxSteps; i++) {
        const PatchStep& s = patch.steps[i];
        out += "\nstep " + std::to_string(i + 1) + "\n";
        out += "  target:    " + Shown(s.targetName) + "\n";
        out += "  size:      " + std::to_string(s.expectedSize) +
               (s.checkSize ? " (checked)" : " (not checked)") + ", shown as " + Shown(s.sizeText) +
               "\n";
        out += "  crc32:     " + Crc32Hex(s.expectedCrc) +
               (s.checkCrc ? " (checked)" : " (not checked)") + "\n";
        out +=
            "  date:      " + Shown(s.dateText) + (s.showDate ? " (shown)" : " (not shown)") + "\n";
        out += "  filter:    " + Shown(s.filter) + "\n";
        out += "  ops:       " + std::to_string(s.opCount) + "\n";
        for (int32_t k = 0; k < s.opCount; k++) {
            const PatchOp& op = s.ops[k];
            out += "    " + std::to_string(k + 1) + ". " + KindText(op.kind) + " at " +
                   std::to_string(op.offset) + "\n";
            // A truncate shows only its offset, and a write only its data. Any other kind shows
            // both its pattern and its data.
            if (op.kind == OpTruncate) continue;
            if (op.kind != OpWrite) out += "       pattern: " + BytesShown(op.pattern) + "\n";
            out += "       data:    " + BytesShown(op.data) + "\n";
        }
    }
    return out;
}

nlohmann::json WithTrailer(nlohmann::json patch, const PatchTrailer& trailer) {
    // A step count of zero stands for a block without a trailer, so "trailer" becomes null rather
    // than being left out.
    if (trailer.stepCount == 0) {
        patch["trailer"] = nullptr;
        return patch;
    }
    nlohmann::json results = nlohmann::json::array();
    for (int i = 0; i < trailer.stepCount; i++) {
        const StepResult& r = trailer.results[i];
        // A step whose result is not known is a null entry, which keeps each entry at its step's
        // index.
        results.push_back(r.known ? nlohmann::json{{"size", r.size}, {"crc", Crc32Hex(r.crc)}}
                                  : nlohmann::json(nullptr));
    }
    patch["trailer"] = {{"body_length", trailer.bodyLength},
                        {"body_crc", Crc32Hex(trailer.bodyCrc)},
                        {"results", results}};
    nlohmann::json versions = nlohmann::json::array();
    for (int i = 0; i < trailer.stepCount; i++) {
        const StepVersions& v = trailer.versions[i];
        if (!v.count) {
            versions.push_back(nullptr);
            continue;
        }
        nlohmann::json list = nlohmann::json::array();
        for (int j = 0; j < v.count; j++) {
            const KnownVersion& k = v.list[j];
            list.push_back({{"original", {{"size", k.size}, {"crc", Crc32Hex(k.crc)}}},
                            {"result", {{"size", k.resultSize}, {"crc", Crc32Hex(k.resultCrc)}}}});
        }
        versions.push_back({{"any_version", v.anyVersion != 0}, {"builds", list}});
    }
    // The versions list goes into the object assigned above; a step that knows no builds is null
    // there.
    patch["trailer"]["versions"] = versions;
    return patch;
}

std::string TrailerText(const PatchTrailer& trailer) {
    if (trailer.stepCount == 0) return "trailer: none\n";
    std::string text = "trailer: intact; body " + std::to_string(trailer.bodyLength) +
                       " bytes, CRC-32 " + Crc32Hex(trailer.bodyCrc) + "\n";
    for (int i = 0; i < trailer.stepCount; i++) {
        const StepResult& r = trailer.results[i];
        text += "  step " + std::to_string(i + 1) +
                " result: " + (r.known ? SizeAndCrcText(r.size, r.crc) : std::string("not known")) +
                "\n";
        const StepVersions& v = trailer.versions[i];
        // The header line is printed only for a step that knows builds; anyVersion picks between
        // the patching of other builds by pattern and their refusal.
        if (v.count)
            text += "  step " + std::to_string(i + 1) + " knows " + std::to_string(v.count) +
                    (v.count == 1 ? " build" : " builds") +
                    (v.anyVersion ? " and patches others by its patterns" : " and refuses others") +
                    ":\n";
        for (int j = 0; j < v.count; j++)
            text += "    " + SizeAndCrcText(v.list[j].size, v.list[j].crc) + " -> " +
                    SizeAndCrcText(v.list[j].resultSize, v.list[j].resultCrc) + "\n";
    }
    return text;
}

nlohmann::json WithCompact(nlohmann::json patch, const CompactSection& compact, int stepCount) {
    // Unlike the trailer, an absent compact section adds no "compact" member at all, so the JSON
    // of such a block keeps the same shape it has without one.
    if (!compact.stream) return patch; // no member: a block without one reads as before
    nlohmann::json programs = nlohmann::json::array();
    // stepCount comes from the caller, normally the header's count, and is clamped to MaxSteps. A
    // step without a program is a null entry, keeping the indices aligned.
    for (int i = 0; i < stepCount && i < MaxSteps; i++) {
        const CompactStep& s = compact.steps[i];
        programs.push_back(s.present ? nlohmann::json{{"commands", s.commandCount},
                                                      {"reserve_length", s.reserveLength},
                                                      {"final_length", s.finalLength},
                                                      {"work", s.work}}
                                     : nlohmann::json(nullptr));
    }
    patch["compact"] = {{"stream_length", compact.streamLength},
                        {"commands_length", compact.commandsLength},
                        {"adds_length", compact.addsLength},
                        {"literals_length", compact.literalsLength},
                        {"programs", programs}};
    return patch;
}

std::string CompactText(const CompactSection& compact, int stepCount) {
    // The empty result lets a caller append the compact section unconditionally.
    if (!compact.stream) return "";
    std::string text = "compact section: stream " + std::to_string(compact.streamLength) +
                       " bytes, decoding to " + std::to_string(compact.commandsLength) +
                       " bytes of commands, " + std::to_string(compact.addsLength) +
                       " of adds and " + std::to_string(compact.literalsLength) + " of literals\n";
    for (int i = 0; i < stepCount && i < MaxSteps; i++) {
        const CompactStep& s = compact.steps[i];
        // Steps without a program are skipped, but the numbers still follow the step index: a
        // program on the second step alone prints as "step 2 program".
        if (!s.present) continue;
        text += "  step " + std::to_string(i + 1) + " program: " + std::to_string(s.commandCount) +
                (s.commandCount == 1 ? " command" : " commands") + ", room " +
                std::to_string(s.reserveLength) + " bytes, final length " +
                std::to_string(s.finalLength) + " bytes\n";
    }
    return text;
}
