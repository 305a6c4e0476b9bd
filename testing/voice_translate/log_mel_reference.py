#!/usr/bin/env python3
"""Reference log-mel features for the engine's front-end test, written
independently from the formulas with numpy's own FFT.

Usage: log_mel_reference.py SAMPLES_IN FEATURES_OUT [stream]
SAMPLES_IN holds little-endian float32 samples. Without "stream" FEATURES_OUT
receives the normalised whole-utterance features, band-major (128 x T float32).
With "stream" it receives the unnormalised streaming frames of the already
pre-emphasised input, frame-major (T x 128 float32), T = (n - 256) // 160 + 1.
"""
import sys

import numpy as np


def filterbank():
    s = np.log(6.4) / 27.0
    top = 15.0 + np.log(8.0) / s
    m = np.arange(130, dtype=np.float64) * top / 129.0
    h = np.where(m >= 15.0, 1000.0 * np.exp((m - 15.0) * s), m * 200.0 / 3.0)
    f = np.arange(257, dtype=np.float64) * 8000.0 / 256.0
    w = np.zeros((128, 257))
    for j in range(128):
        up = (f - h[j]) / (h[j + 1] - h[j])
        down = (h[j + 2] - f) / (h[j + 2] - h[j + 1])
        w[j] = np.maximum(0.0, np.minimum(up, down)) * 2.0 / (h[j + 2] - h[j])
    return w.astype(np.float32).astype(np.float64)


def window(denominator):
    w = np.zeros(512, dtype=np.float32)
    i = np.arange(400, dtype=np.float64)
    w[56:456] = (0.5 - 0.5 * np.cos(2.0 * np.pi * i / denominator)).astype(np.float32)
    return w


def log_bands(frames, fb):
    spec = np.fft.rfft(frames.astype(np.float64), n=512, axis=1)
    power = (spec.real ** 2 + spec.imag ** 2).astype(np.float32).astype(np.float64)
    return np.log(power @ fb.T + 2.0 ** -24).astype(np.float32)  # T x 128


def frames_of(y, count, win):
    padded = np.concatenate([np.zeros(256, np.float32), y, np.zeros(512, np.float32)])
    idx = np.arange(count)[:, None] * 160 + np.arange(512)[None, :]
    return padded[idx] * win


def utterance(x):
    t = len(x) // 160
    if t == 0:
        return np.zeros(128, np.float32)
    y = x.copy()
    y[1:] = x[1:] - np.float32(0.97) * x[:-1]
    feats = log_bands(frames_of(y, t, window(400.0)), filterbank()).T.astype(np.float64)  # 128 x T
    mean = feats.mean(axis=1, keepdims=True)
    dev = np.sqrt(((feats - mean) ** 2).sum(axis=1, keepdims=True) / (max(t, 2) - 1)) + 1e-5
    return ((feats - mean) / dev).astype(np.float32)


def stream(y):
    t = 0 if len(y) < 256 else (len(y) - 256) // 160 + 1
    return log_bands(frames_of(y, t, window(399.0)), filterbank())


def main():
    x = np.fromfile(sys.argv[1], dtype="<f4")
    out = stream(x) if len(sys.argv) > 3 and sys.argv[3] == "stream" else utterance(x)
    out.astype("<f4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
