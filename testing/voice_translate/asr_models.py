"""Tiny deterministic speech recognisers for the engine's tests, with the
exact input and output names, element types and shapes the engine uses.

asr/parakeet (offline, token-and-duration): the encoder passes frame t of a
fixed table, so the transcript depends only on the padded length R:
  frame 0: "pad" when R is 256, else "full" (duration 0, then blank)
  frame 1: "hello" (duration 1); frame 2: "world" (duration 2)
  frame 4: "x", so strong that it never yields to blank (duration 0): ten of them
  later frames: blank, duration 4
The text of any input of at least 10 frames is "pad|full hello world x x x x x x x x x x".

asr/nemotron-streaming (cache-aware streaming): every chunk yields one
encoder frame whose token is entry c of the prompt's row, c being the chunks
encoded since the reset (counted in the convolution cache); silent chunks
(all log-mel values below -15) yield blank, and a chunk whose subsampling
caches have the wrong time size for its place (2 for the first, 1 after) or
whose "valid" is not min(c, 56) yields "BAD". Rows:
  en:   one two three ... ; ru: <ru-RU> raz dva tri ... ; auto: <en-US> one two ...
asr/slow-streaming: the same streaming model with an encoder that also does
heavy, unused matrix work, for the chunk-size tracker's benchmark.
"""
import json
import os

import numpy as np
from onnx import TensorProto, helper, numpy_helper

MARK = "\u2581"


def _const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_v"))


def _tokens(path, texts):
    with open(path, "wb") as f:
        f.write("".join("%s %d\n" % (t, i) for i, t in enumerate(texts)).encode("utf-8"))


# ---------------------------------------------------------------- offline

OFF_WORDS = ["pad", "full", "hello", "world", "x"]
OFF_V = 100  # token count; the last is the blank
OFF_BLANK = OFF_V - 1
OFF_DUR = 5
OFF_L = OFF_V + OFF_DUR
OFF_MAX_FRAMES = 2100


def offline_tokens():
    texts = [MARK + w for w in OFF_WORDS] + ["tok%d" % i for i in range(len(OFF_WORDS), OFF_V - 1)] + ["<blk>"]
    return texts


def offline_table(first_token):
    t = np.zeros((1, OFF_L, OFF_MAX_FRAMES), dtype=np.float32)

    def put(frame, token, dur, strength=10.0):
        t[0, :, frame] = 0.0
        t[0, token, frame] = strength
        t[0, OFF_V + dur, frame] = 10.0

    for f in range(OFF_MAX_FRAMES):
        put(f, OFF_BLANK, 4)
    put(0, first_token, 0)
    put(1, 2, 1)
    put(2, 3, 2)
    put(4, 4, 0, strength=100.0)
    return t


def offline_models(folder, save, state_width=640):
    os.makedirs(folder, exist_ok=True)
    enc = helper.make_graph(
        [
            helper.make_node("Shape", ["audio_signal"], ["shape"]),
            _const("i2", np.array([2], dtype=np.int64)),
            _const("i0", np.array([0], dtype=np.int64)),
            helper.make_node("Gather", ["shape", "i2"], ["R"], axis=0),  # [1]
            _const("k256", np.array([256], dtype=np.int64)),
            helper.make_node("Equal", ["R", "k256"], ["padded"]),
            _const("table_pad", offline_table(0)),
            _const("table_full", offline_table(1)),
            helper.make_node("Where", ["padded", "table_pad", "table_full"], ["table"]),
            helper.make_node("Slice", ["table", "i0", "R", "i2"], ["outputs"]),
            helper.make_node("Identity", ["length"], ["encoded_lengths"]),
        ],
        "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, 128, "R"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, OFF_L, "R"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, [1])])
    save(enc, os.path.join(folder, "encoder.int8.onnx"))

    table20 = np.zeros((OFF_V, 640), dtype=np.float32)
    for k in range(OFF_V - 1):  # the blank that primes the network gives zeros
        table20[k, k] = 20.0
    dec = helper.make_graph(
        [
            _const("table20", table20),
            helper.make_node("Gather", ["table20", "targets"], ["rows"], axis=0),  # [1, 1, 640]
            _const("shape", np.array([1, 640, 1], dtype=np.int64)),
            helper.make_node("Reshape", ["rows", "shape"], ["outputs"]),
            helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
            helper.make_node("Identity", ["states.1"], ["states"]),
            helper.make_node("Identity", ["onnx::Slice_3"], ["162"]),
        ],
        "decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [2, 1, state_width]),
         helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [2, 1, 640])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 640, 1]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [2, 1, state_width]),
         helper.make_tensor_value_info("162", TensorProto.FLOAT, [2, 1, 640])])
    save(dec, os.path.join(folder, "decoder.int8.onnx"))

    bias = np.zeros(OFF_L, dtype=np.float32)
    bias[OFF_BLANK] = 5.0
    join = helper.make_graph(
        [
            _const("shape", np.array([1, 1, 1, OFF_L], dtype=np.int64)),
            helper.make_node("Reshape", ["encoder_outputs", "shape"], ["e"]),
            _const("s0", np.array([0], dtype=np.int64)),
            _const("sL", np.array([OFF_L], dtype=np.int64)),
            _const("ax1", np.array([1], dtype=np.int64)),
            helper.make_node("Slice", ["decoder_outputs", "s0", "sL", "ax1"], ["d0"]),
            helper.make_node("Reshape", ["d0", "shape"], ["d"]),
            helper.make_node("Sub", ["e", "d"], ["diff"]),
            _const("bias", bias),
            helper.make_node("Add", ["diff", "bias"], ["outputs"]),
        ],
        "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, OFF_L, 1]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, [1, 640, 1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, OFF_L])])
    save(join, os.path.join(folder, "joiner.int8.onnx"))
    _tokens(os.path.join(folder, "tokens.txt"), offline_tokens())


# ---------------------------------------------------------------- streaming

EN = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"]
RU = ["raz", "dva", "tri", "chetyre", "pyat"]
ST_TEXTS = ([MARK + w for w in EN] + [MARK + w for w in RU] +
            ["<ru-RU>", "<en-US>", MARK + "BAD", MARK, ".", "<blk>"])
ST_V = len(ST_TEXTS)
ST_BLANK = ST_V - 1
ST_BAD = ST_TEXTS.index(MARK + "BAD")
ST_ROW = 64
LAYERS, HEADS, HEAD_DIM, HIDDEN, CONV_LEFT = 2, 2, 4, 8, 4
SLOW_MATMULS = 40  # about a quarter of a second per 320 ms chunk on one core


def stream_rows():
    def row(ids):
        ids = list(ids)
        # Past the scripted words a row alternates two tokens, so no token repeats.
        while len(ids) < ST_ROW:
            ids.append(ids[-2])
        return ids[:ST_ROW]

    en = list(range(10))
    ru = [ST_TEXTS.index("<ru-RU>")] + list(range(10, 15))
    auto = [ST_TEXTS.index("<en-US>")] + en
    return np.array([row(en), row(ru), row(auto)], dtype=np.int64)


def streaming_models(folder, save, slow=False, config=None):
    """config: model.json keys that override the model's true sizes."""
    os.makedirs(folder, exist_ok=True)
    V = ST_V
    cache = [LAYERS, 1, HEADS, 56, HEAD_DIM]
    nodes = [
        helper.make_node("ReduceMax", ["conv_cache"], ["counter_f"], keepdims=0),
        helper.make_node("Cast", ["counter_f"], ["counter"], to=TensorProto.INT64),
        _const("one_f", np.array(1.0, dtype=np.float32)),
        helper.make_node("Add", ["conv_cache", "one_f"], ["conv_cache_out"]),
        helper.make_node("Identity", ["k_cache"], ["k_cache_out"]),
        helper.make_node("Identity", ["v_cache"], ["v_cache_out"]),
        _const("z1", np.array([0], dtype=np.int64)),
        _const("o1", np.array([1], dtype=np.int64)),
        _const("ax2", np.array([2], dtype=np.int64)),
        helper.make_node("Slice", ["sub_c0", "z1", "o1", "ax2"], ["sub_c0_out"]),
        helper.make_node("Slice", ["sub_c1", "z1", "o1", "ax2"], ["sub_c1_out"]),
        helper.make_node("Slice", ["sub_c2", "z1", "o1", "ax2"], ["sub_c2_out"]),
        # Shape checks: s is 2 before the first chunk, 1 after; valid is min(c, 56).
        helper.make_node("Shape", ["sub_c0"], ["sub_shape"]),
        _const("i2", np.array(2, dtype=np.int64)),
        helper.make_node("Gather", ["sub_shape", "i2"], ["s"], axis=0),
        _const("z", np.array(0, dtype=np.int64)),
        _const("k1", np.array(1, dtype=np.int64)),
        _const("k2", np.array(2, dtype=np.int64)),
        helper.make_node("Equal", ["counter", "z"], ["first"]),
        helper.make_node("Where", ["first", "k2", "k1"], ["s_want"]),
        helper.make_node("Equal", ["s", "s_want"], ["s_ok"]),
        _const("k56", np.array(56, dtype=np.int64)),
        helper.make_node("Min", ["counter", "k56"], ["valid_want"]),
        helper.make_node("Equal", ["valid", "valid_want"], ["valid_ok"]),
        helper.make_node("And", ["s_ok", "valid_ok"], ["ok"]),
        # The scripted token of this chunk for the prompt.
        _const("rows", stream_rows()),
        helper.make_node("Gather", ["rows", "prompt"], ["row"], axis=0),  # [1, 64]
        _const("k63", np.array(ST_ROW - 1, dtype=np.int64)),
        helper.make_node("Min", ["counter", "k63"], ["idx"]),
        helper.make_node("Gather", ["row", "idx"], ["word"], axis=1),  # [1]
        helper.make_node("ReduceMax", ["mel"], ["mel_max"], keepdims=0),
        _const("quiet", np.array(-15.0, dtype=np.float32)),
        helper.make_node("Greater", ["mel_max", "quiet"], ["loud"]),
        _const("blank", np.array([ST_BLANK], dtype=np.int64)),
        _const("bad", np.array([ST_BAD], dtype=np.int64)),
        helper.make_node("Where", ["loud", "word", "blank"], ["heard"]),
        helper.make_node("Where", ["ok", "heard", "bad"], ["target"]),
        _const("eye10", np.eye(V, dtype=np.float32) * 10.0),
        helper.make_node("Gather", ["eye10", "target"], ["frame"], axis=0),  # [1, V]
        _const("enc_shape", np.array([1, 1, V], dtype=np.int64)),
    ]
    if slow:
        rs = np.random.RandomState(3)
        w = (rs.normal(0, 0.03, size=(1024, 1024))).astype(np.float32)
        nodes += [_const("w", w), _const("rep", np.array([1, 16, 8], dtype=np.int64)),
                  helper.make_node("Tile", ["mel", "rep"], ["y0"])]
        for i in range(SLOW_MATMULS):
            nodes.append(helper.make_node("MatMul", ["y%d" % i, "w"], ["y%d" % (i + 1)]))
        nodes += [helper.make_node("ReduceSum", ["y%d" % SLOW_MATMULS], ["ysum"], keepdims=0),
                  _const("zero_f", np.array(0.0, dtype=np.float32)),
                  helper.make_node("Mul", ["ysum", "zero_f"], ["nothing"]),
                  helper.make_node("Add", ["frame", "nothing"], ["frame2"]),
                  helper.make_node("Reshape", ["frame2", "enc_shape"], ["enc"])]
    else:
        nodes.append(helper.make_node("Reshape", ["frame", "enc_shape"], ["enc"]))
    f = TensorProto.FLOAT
    enc = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("mel", f, [1, "n", 128]),
         helper.make_tensor_value_info("k_cache", f, cache),
         helper.make_tensor_value_info("v_cache", f, cache),
         helper.make_tensor_value_info("conv_cache", f, [LAYERS, 1, HIDDEN, CONV_LEFT]),
         helper.make_tensor_value_info("valid", TensorProto.INT64, []),
         helper.make_tensor_value_info("sub_c0", f, [1, 1, "s", 131]),
         helper.make_tensor_value_info("sub_c1", f, [1, 256, "s", 68]),
         helper.make_tensor_value_info("sub_c2", f, [1, 256, "s", 36]),
         helper.make_tensor_value_info("prompt", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("enc", f, [1, 1, V]),
         helper.make_tensor_value_info("k_cache_out", f, cache),
         helper.make_tensor_value_info("v_cache_out", f, cache),
         helper.make_tensor_value_info("conv_cache_out", f, [LAYERS, 1, HIDDEN, CONV_LEFT]),
         helper.make_tensor_value_info("sub_c0_out", f, [1, 1, 1, 131]),
         helper.make_tensor_value_info("sub_c1_out", f, [1, 256, 1, 68]),
         helper.make_tensor_value_info("sub_c2_out", f, [1, 256, 1, 36])])
    save(enc, os.path.join(folder, "encoder.int8.onnx"))

    dec = helper.make_graph(
        [
            _const("eye20", np.diag([20.0] * (V - 1) + [0.0]).astype(np.float32)),
            helper.make_node("Gather", ["eye20", "token"], ["dec"], axis=0),  # [1, 1, V]
            helper.make_node("Identity", ["h"], ["h_out"]),
            helper.make_node("Identity", ["c"], ["c_out"]),
        ],
        "decoder",
        [helper.make_tensor_value_info("token", TensorProto.INT64, [1, 1]),
         helper.make_tensor_value_info("h", f, [2, 1, V]),
         helper.make_tensor_value_info("c", f, [2, 1, V])],
        [helper.make_tensor_value_info("dec", f, [1, 1, V]),
         helper.make_tensor_value_info("h_out", f, [2, 1, V]),
         helper.make_tensor_value_info("c_out", f, [2, 1, V])])
    save(dec, os.path.join(folder, "decoder.onnx"))

    bias = np.zeros(V, dtype=np.float32)
    bias[ST_BLANK] = 5.0
    join = helper.make_graph(
        [
            helper.make_node("Sub", ["enc", "dec"], ["diff"]),
            _const("bias", bias),
            helper.make_node("Add", ["diff", "bias"], ["logits"]),
        ],
        "joiner",
        [helper.make_tensor_value_info("enc", f, [1, V]), helper.make_tensor_value_info("dec", f, [1, V])],
        [helper.make_tensor_value_info("logits", f, [1, V])])
    save(join, os.path.join(folder, "joiner.onnx"))
    _tokens(os.path.join(folder, "tokens.txt"), ST_TEXTS)
    with open(os.path.join(folder, "model.json"), "w") as fh:
        json.dump(dict({"blank": ST_BLANK, "layers": LAYERS, "heads": HEADS, "head_dim": HEAD_DIM, "hidden": HIDDEN,
                        "conv_left": CONV_LEFT, "joint": V, "prompts": {"en": 0, "ru": 1, "auto": 2}, "left": 56},
                       **(config or {})), fh)


def write(pack, save):
    offline_models(os.path.join(pack, "asr", "parakeet"), save)
    streaming_models(os.path.join(pack, "asr", "nemotron-streaming"), save)
    streaming_models(os.path.join(pack, "asr", "slow-streaming"), save, slow=True)
