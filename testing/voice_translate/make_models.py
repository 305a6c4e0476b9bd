#!/usr/bin/env python3
"""Writes tiny deterministic models for the translation engine's tests.

The models have the exact input and output names, element types and shapes
that the engine feeds and reads; what they compute is simple enough that the
tests know the answers:

  vad/silero_vad.onnx  p = sigmoid(1000 * mean(input^2) * sr / 16000 - 1 + mean(state)),
                       stateN = 0.5 * state + mean(|input|)
  mt/en-ru             a copy model: the decoder at step t puts almost all
                       probability on source token t, so a text translates to itself
                       (its words: the offline recogniser's and the streaming one's)
  mt/ru-en             a bigram model: the next token depends only on the last one,
                       through a hand-made table where greedy and beam search differ

Usage: make_models.py OUT_DIR
Writes OUT_DIR/pack (with files.json, the load manifest) and
OUT_DIR/random-pack (a ru-en bigram model over a seeded random table, with the
table beside it as table.json for the tests' reference search).
"""
import hashlib
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import asr_models  # noqa: E402

OPSET = [helper.make_opsetid("", 13)]
MARK = "\u2581"


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="hv-test")
    model.ir_version = 8
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path)


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_value"))


def vad_model(path, input_name="input", state_len=128, sr_type=TensorProto.INT64, state_out="stateN",
              extra_input=None, nan=False):
    """The arguments make models that break the engine's interface, or one whose
    probability is not a number."""
    nodes = [
        helper.make_node("Identity", [input_name], ["input"]) if input_name != "input" else None,
        helper.make_node("Mul", ["input", "input"], ["sq"]),
        helper.make_node("ReduceMean", ["sq"], ["energy"], keepdims=1),  # [1, 1]
        helper.make_node("Cast", ["sr"], ["sr_f"], to=TensorProto.FLOAT),
        const("k16000", np.array(16000.0, dtype=np.float32)),
        helper.make_node("Div", ["sr_f", "k16000"], ["sr_ratio"]),
        const("k1000", np.array(1000.0, dtype=np.float32)),
        helper.make_node("Mul", ["energy", "k1000"], ["e1"]),
        helper.make_node("Mul", ["e1", "sr_ratio"], ["e2"]),
        const("k1", np.array(1.0, dtype=np.float32)),
        helper.make_node("Sub", ["e2", "k1"], ["e3"]),
        helper.make_node("ReduceMean", ["state"], ["state_mean3"], keepdims=1),  # [1, 1, 1]
        const("shape11", np.array([1, 1], dtype=np.int64)),
        helper.make_node("Reshape", ["state_mean3", "shape11"], ["state_mean"]),
        helper.make_node("Add", ["e3", "state_mean"], ["logit"]),
        helper.make_node("Sigmoid", ["logit"], ["prob"]),
        const("knan", np.array(np.nan if nan else 1.0, dtype=np.float32)),
        helper.make_node("Mul", ["prob", "knan"], ["output"]),
        helper.make_node("Abs", ["input"], ["abs"]),
        helper.make_node("ReduceMean", ["abs"], ["level"], keepdims=1),
        const("khalf", np.array(0.5, dtype=np.float32)),
        helper.make_node("Mul", ["state", "khalf"], ["decayed"]),
        helper.make_node("Add", ["decayed", "level"], [state_out]),
    ]
    inputs = [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, [1, 576]),
              helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, 1, state_len]),
              helper.make_tensor_value_info("sr", sr_type, [])]
    if extra_input:
        inputs.append(helper.make_tensor_value_info(extra_input, TensorProto.FLOAT, [1]))
    graph = helper.make_graph(
        [n for n in nodes if n is not None], "vad", inputs,
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1]),
         helper.make_tensor_value_info(state_out, TensorProto.FLOAT, [2, 1, state_len])])
    save(graph, path)


def mt_models(folder, vocab_size, copy_weight, table, pos_table, dec_out="logprobs"):
    """Encoder: hidden = one-hot(input_ids) * mask, H = vocab size.
    Decoder: logprobs = log_softmax(copy_weight * hidden[:, min(w-1, L-1)] + table[last id] + pos_table[w-1])."""
    eye = np.eye(vocab_size, dtype=np.float32)
    enc_nodes = [
        const("embed", eye),
        helper.make_node("Gather", ["embed", "input_ids"], ["onehot"], axis=0),  # [1, L, V]
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "axis_last"], ["mask3"]),
        helper.make_node("Mul", ["onehot", "mask3"], ["hidden"]),
    ]
    enc = helper.make_graph(
        [const("axis_last", np.array([-1], dtype=np.int64))] + enc_nodes, "encoder",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "L"]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "L"])],
        [helper.make_tensor_value_info("hidden", TensorProto.FLOAT, [1, "L", vocab_size])])
    save(enc, os.path.join(folder, "encoder.int8.onnx"))

    dec_nodes = [
        const("axis_last", np.array([-1], dtype=np.int64)),
        const("one", np.array(1, dtype=np.int64)),
        const("i1", np.array(1, dtype=np.int64)),
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Gather", ["ids_shape", "i1"], ["w"], axis=0),
        helper.make_node("Sub", ["w", "one"], ["last_pos"]),
        helper.make_node("Shape", ["hidden"], ["hid_shape"]),
        helper.make_node("Gather", ["hid_shape", "i1"], ["L"], axis=0),
        helper.make_node("Sub", ["L", "one"], ["L1"]),
        helper.make_node("Min", ["last_pos", "L1"], ["pos"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "axis_last"], ["mask3"]),
        helper.make_node("Mul", ["hidden", "mask3"], ["masked"]),
        helper.make_node("Gather", ["masked", "pos"], ["copied"], axis=1),  # [B, V]
        const("copy_w", np.array(copy_weight, dtype=np.float32)),
        helper.make_node("Mul", ["copied", "copy_w"], ["copy_term"]),
        helper.make_node("Gather", ["input_ids", "last_pos"], ["last"], axis=1),  # [B]
        const("table", np.asarray(table, dtype=np.float32)),
        helper.make_node("Gather", ["table", "last"], ["bigram"], axis=0),  # [B, V]
        const("pos_table", np.asarray(pos_table, dtype=np.float32)),
        helper.make_node("Gather", ["pos_table", "last_pos"], ["pos_term"], axis=0),  # [V]
        helper.make_node("Add", ["copy_term", "bigram"], ["logits0"]),
        helper.make_node("Add", ["logits0", "pos_term"], ["logits"]),
        helper.make_node("LogSoftmax", ["logits"], [dec_out], axis=1),
    ]
    dec = helper.make_graph(
        dec_nodes, "decoder",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["B", "W"]),
         helper.make_tensor_value_info("hidden", TensorProto.FLOAT, ["B", "L", vocab_size]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["B", "L"])],
        [helper.make_tensor_value_info(dec_out, TensorProto.FLOAT, ["B", vocab_size])])
    save(dec, os.path.join(folder, "decoder.int8.onnx"))


def varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def spm_file(path, pieces):
    """pieces: (text, score, type) triples, written as the model's repeated field 1."""
    out = bytearray()
    for text, score, kind in pieces:
        raw = text.encode("utf-8")
        body = b"\x0a" + varint(len(raw)) + raw + b"\x15" + struct.pack("<f", score) + b"\x18" + varint(kind)
        out += b"\x0a" + varint(len(body)) + body
    with open(path, "wb") as f:
        f.write(bytes(out))


def mt_pair(folder, vocab, spm_pieces, copy_weight, table, config, pos_table=None, dec_out="logprobs"):
    os.makedirs(folder, exist_ok=True)
    if pos_table is None:
        pos_table = np.zeros((config["max_len"], len(vocab)), dtype=np.float32)
    mt_models(folder, len(vocab), copy_weight, table, pos_table, dec_out)
    spm_file(os.path.join(folder, "source.spm"), spm_pieces)
    with open(os.path.join(folder, "vocab.txt"), "wb") as f:
        f.write("".join(v + "\n" for v in vocab).encode("utf-8"))
    with open(os.path.join(folder, "mt.json"), "w") as f:
        json.dump(dict(config, vocab=len(vocab)), f)


def manifest(root):
    files = []
    for dirpath, _, names in os.walk(root):
        for name in sorted(names):
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            if rel == "files.json":
                continue
            with open(full, "rb") as f:
                files.append({"path": rel, "sha256": hashlib.sha256(f.read()).hexdigest()})
    files.sort(key=lambda e: e["path"])
    with open(os.path.join(root, "files.json"), "w") as f:
        json.dump(files, f, indent=1)


def broken_models(folder, vocab, spm, zero):
    """Models that load but do not fit what the engine feeds and reads, and a
    voice-activity model whose probability is not a number."""
    vad_model(os.path.join(folder, "vad_x.onnx"), input_name="x")
    vad_model(os.path.join(folder, "vad_state64.onnx"), state_len=64)
    vad_model(os.path.join(folder, "vad_float_sr.onnx"), sr_type=TensorProto.FLOAT)
    vad_model(os.path.join(folder, "vad_state_out.onnx"), state_out="state_out")
    vad_model(os.path.join(folder, "vad_extra.onnx"), extra_input="h")
    vad_model(os.path.join(folder, "vad_nan.onnx"), nan=True)
    mt_pair(os.path.join(folder, "mt-scores"), vocab, spm, 20.0, zero,
            {"eos": 1, "pad": 0, "unk": 2, "start": 0, "max_len": 64}, dec_out="scores")
    asr_models.offline_models(os.path.join(folder, "parakeet-narrow"), save, state_width=320)
    asr_models.streaming_models(os.path.join(folder, "streaming-layers"), save, config={"layers": 3})


def main(out):
    pack = os.path.join(out, "pack")
    vad_model(os.path.join(pack, "vad", "silero_vad.onnx"))

    # en-ru: copy model over word pieces. Ids: 0 pad (also the start), 1 eos, 2 unk.
    # After them the streaming recogniser's number words, so that its lines
    # translate to themselves too and keep their numbers.
    words = ["hello", "world", "good", "morning", "friend"]
    vocab = ["<pad>", "</s>", "<unk>"] + [MARK + w for w in words] + [MARK, "s"]
    vocab += [MARK + w for w in asr_models.EN]
    spm = [("<unk>", 0.0, 2), ("<s>", 0.0, 3), ("</s>", 0.0, 3)]
    spm += [(MARK + w, -1.0 - i * 0.1, 1) for i, w in enumerate(words)]
    spm += [(MARK, -3.0, 1), ("s", -4.0, 1)]
    spm += [(MARK + w, -2.0 - i * 0.01, 1) for i, w in enumerate(asr_models.EN)]
    zero = np.zeros((len(vocab), len(vocab)), dtype=np.float32)
    mt_pair(os.path.join(pack, "mt", "en-ru"), vocab, spm, 20.0, zero,
            {"eos": 1, "pad": 0, "unk": 2, "start": 0, "max_len": 64})
    broken_models(os.path.join(pack, "broken"), vocab, spm, zero)

    # ru-en: bigram model, source ignored. From start: a 0.5, b 0.4, eos 0.1;
    # after a: c 0.35, d 0.30, eos 0.25, e 0.10; after b: eos 0.9, e 0.1;
    # after c, d, e: eos. Greedy takes "a c"; any wider beam finds "b".
    ru_vocab = ["<pad>", "</s>", "<unk>", MARK + "a", MARK + "b", MARK + "c", MARK + "d", MARK + "e"]
    probs = np.full((8, 8), 1e-6, dtype=np.float64)
    probs[0, [3, 4, 1]] = [0.5, 0.4, 0.1]
    probs[3, [5, 6, 1, 7]] = [0.35, 0.30, 0.25, 0.10]
    probs[4, [1, 7]] = [0.9, 0.1]
    for row in (5, 6, 7, 1, 2):
        probs[row, 1] = 1.0
    table = np.log(probs / probs.sum(axis=1, keepdims=True)).astype(np.float32)
    ru_spm = [(MARK + "a", -1.0, 1), (MARK, -2.0, 1), ("a", -2.0, 1)]
    mt_pair(os.path.join(pack, "mt", "ru-en"), ru_vocab, ru_spm, 0.0, table,
            {"eos": 1, "pad": 0, "unk": 2, "start": 0, "max_len": 16})
    asr_models.write(pack, save)
    manifest(pack)

    # A seeded random bigram table over 12 ids, plus a random term per step so
    # that reorderings of the same transitions do not tie, for the reference comparison.
    rnd = os.path.join(out, "random-pack")
    rs = np.random.RandomState(7)
    v = 12
    rvocab = ["<pad>", "</s>", "<unk>"] + [MARK + "w%d" % i for i in range(v - 3)]
    rtable = rs.normal(0.0, 1.5, size=(v, v)).astype(np.float32)
    rtable[:, 1] += 0.3  # eos: hypotheses end within the step limit most of the time
    folder = os.path.join(rnd, "mt", "ru-en")
    rpos = rs.normal(0.0, 0.5, size=(12, v)).astype(np.float32)
    mt_pair(folder, rvocab, ru_spm, 0.0, rtable, {"eos": 1, "pad": 0, "unk": 2, "start": 0, "max_len": 12}, rpos)
    with open(os.path.join(folder, "table.json"), "w") as f:
        json.dump({"table": rtable.tolist(), "pos": rpos.tolist()}, f)
    manifest(rnd)


if __name__ == "__main__":
    main(sys.argv[1])
