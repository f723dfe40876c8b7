import { describe, expect, it } from "vitest";
import {
    hardwareSentence,
    readSttSettingsPayload,
    recoverSttActivationFailure,
    sttSettingsView,
    visibleSttSelection,
    type HardwareProfile,
    type SttSettingsPayload,
} from "./sttSettingsView";

const GIB = 1024 ** 3;
const FULL_SET = { sse42: true, avx2: true, fma: true, f16c: true, bmi2: true };

function payload(overrides: Partial<SttSettingsPayload> = {}): SttSettingsPayload {
    return {
        requested: "automatic",
        recommended: "nemotron",
        effective: "nemotron",
        active: null,
        fallbackReason: null,
        issue: null,
        hardware: { physicalCores: 8, logicalCores: 16, totalMemoryBytes: 16 * GIB, ...FULL_SET },
        catalog: [
            { id: "nemotron", name: "Nemotron Speech ASR Nano 0.6B", tier: "recommended", qualification: "Recommended pilot default" },
            { id: "qwen", name: "Qwen3-ASR 0.6B", tier: "pilot", qualification: "Pilot option" },
            { id: "parakeet", name: "Parakeet TDT 0.6B v3", tier: "pilot", qualification: "Known limitations" },
        ],
        availability: [
            { model: "nemotron", available: true, reason: null },
            { model: "qwen", available: false, reason: null },
        ],
        canChange: true,
        runningEngine: null,
        ...overrides,
    };
}

describe("hardwareSentence", () => {
    const hardware = (overrides: Partial<HardwareProfile>): HardwareProfile => ({
        physicalCores: 8,
        logicalCores: 16,
        totalMemoryBytes: 16 * GIB,
        ...FULL_SET,
        ...overrides,
    });

    it.each([
        ["16 GiB", {}, "8 physical cores · 16 logical · 16.0 GB RAM · AVX2/FMA/F16C/BMI2 available"],
        ["8 GiB", { totalMemoryBytes: 8 * GIB }, "8 physical cores · 16 logical · 8.0 GB RAM · AVX2/FMA/F16C/BMI2 available"],
        ["16 × 10⁹ bytes", { totalMemoryBytes: 16e9 }, "8 physical cores · 16 logical · 14.9 GB RAM · AVX2/FMA/F16C/BMI2 available"],
        [
            "nothing known",
            { physicalCores: 0, logicalCores: 0, totalMemoryBytes: 0 },
            "physical cores unknown · logical cores unknown · RAM unknown · AVX2/FMA/F16C/BMI2 available",
        ],
        ["no BMI2", { bmi2: false }, "8 physical cores · 16 logical · 16.0 GB RAM · required AVX2 instruction set incomplete"],
        ["no SSE4.2 (not consulted)", { sse42: false }, "8 physical cores · 16 logical · 16.0 GB RAM · AVX2/FMA/F16C/BMI2 available"],
    ])("%s", (_name, overrides, start) => {
        expect(hardwareSentence(hardware(overrides))).toBe(`${start}. Core and RAM counts are shown for the pilot.`);
    });
});

describe("sttSettingsView", () => {
    it("builds one option per catalogue entry with badge, measurement and availability", () => {
        const view = sttSettingsView(payload({ active: "nemotron" }), "ready");
        expect(view.options.map((option) => [option.value, option.badge, option.availability, option.disabled])).toEqual([
            ["nemotron", "Recommended", "Installed. Integrity is checked when activated.", false],
            ["qwen", "Pilot", "Unavailable.", true],
            ["parakeet", "Pilot", "Availability has not been checked.", false],
        ]);
        expect(view.options[0]!.detail).toBe(
            "15.43% isolated WER · 0.116–0.116 RTF · retained-context live mode; both short interjections retained. Recommended pilot default",
        );
        expect(view.active).toBe("Active: Nemotron.");
        expect(view.chipLabel).toBe("STT: Nemotron");
        expect(view.actionHint).toBe("Installed files are integrity-checked locally immediately before activation.");
    });

    it.each([
        ["listening", true, false],
        ["checking-microphone", true, false],
        ["transcription-degraded", true, false],
        ["paused", true, true],
        ["ended", true, true],
        ["ready", false, false],
    ] as const)("in %s with canChange %s a model can be changed: %s", (state, canChange, allowed) => {
        const view = sttSettingsView(payload({ canChange }), state);
        expect(view.canChange).toBe(allowed);
        expect(view.options.every((option) => option.disabled)).toBe(!allowed);
        expect(view.actionHint).toBe(
            allowed ? "Installed files are integrity-checked locally immediately before activation." : "Pause to change.",
        );
    });

    it("shows the fall-back reason before the settings issue, and neither when there is none", () => {
        expect(sttSettingsView(payload({ fallbackReason: "qwen is unavailable", issue: "settings note" }), "ready").error).toBe(
            "qwen is unavailable",
        );
        expect(sttSettingsView(payload({ issue: "settings note" }), "ready").error).toBe("settings note");
        expect(sttSettingsView(payload(), "ready").error).toBeNull();
        expect(sttSettingsView(payload(), "ready").active).toBe("No local transcription model is active.");
    });

    it("names the whisper engine or the cloud while a session transcribes with it, whatever model is active", () => {
        const cases = [
            { runningEngine: "whisper", chip: "STT: Whisper", engine: "Whisper" },
            { runningEngine: "cloud", chip: "STT: Cloud", engine: "the cloud service" },
        ] as const;
        for (const c of cases) {
            for (const active of [null, "nemotron"] as const) {
                const view = sttSettingsView(payload({ runningEngine: c.runningEngine, active }), "listening");
                expect(view.chipLabel).toBe(c.chip);
                expect(view.active).toBe(
                    `This session transcribes with ${c.engine}; the model chosen here applies to the next session started without it.`,
                );
            }
        }
        expect(sttSettingsView(payload({ active: "qwen" }), "listening").chipLabel).toBe("STT: Qwen");
        expect(readSttSettingsPayload({ ...payload(), runningEngine: "cloud" })?.runningEngine).toBe("cloud");
        expect(readSttSettingsPayload({ ...payload(), runningEngine: "nemotron" })?.runningEngine).toBeNull();
    });

    it("shows the recommended model for a stored automatic preference", () => {
        expect(visibleSttSelection(payload())).toBe("nemotron");
        expect(visibleSttSelection(payload({ requested: "parakeet" }))).toBe("parakeet");
    });
});

describe("recoverSttActivationFailure", () => {
    it("says which model remains active after the re-read", async () => {
        const recovered = await recoverSttActivationFailure("qwen", payload(), async () => payload({ active: "nemotron" }));
        expect(recovered.sentence).toBe("Qwen could not be activated. Nemotron remains active.");
        expect(recovered.payload.active).toBe("nemotron");
    });

    it("fails closed when the re-read fails too: no model is confirmed active", async () => {
        const recovered = await recoverSttActivationFailure("parakeet", payload({ active: "nemotron" }), async () => {
            throw new Error("local model inspection did not finish: /opt/models gone");
        });
        expect(recovered.sentence).toBe("Parakeet could not be activated. No local model is active.");
        expect(recovered.payload.active).toBeNull();
    });
});

describe("readSttSettingsPayload", () => {
    it("reads the native payload and refuses one with an unknown model", () => {
        const native = { ...payload(), sampleExtra: 1 };
        expect(readSttSettingsPayload(native)).toEqual(payload());
        expect(readSttSettingsPayload({ ...payload(), requested: "whisper" })).toBeNull();
        expect(readSttSettingsPayload({ ...payload(), catalog: [{ id: "other", name: "x" }] })).toBeNull();
        expect(readSttSettingsPayload(null)).toBeNull();
    });
});
