#!/usr/bin/env python3
"""Writes glossary.json, the base glossary built into the program.

The rewrite lists and the terms are written out below as they ship. The
`wrong` list of each lemma term is built from reviewed word lists: the
Russian nouns that a general-purpose translation uses for the English term,
each declined in full (singular and plural, six cases), every form carrying
each [number, case, gender] it can stand for, plus the lemma's own forms.

Run it after changing a list: python3 make_glossary.py > glossary.json
"""
import json
import sys

CASES = ["nomn", "gent", "datv", "accs", "ablt", "loct"]
VELAR_SIBILANT = set("кгхжшчщ")
SIBILANT = set("жшчщ")


def forms_of(text):
    """'a, b, c, d, e, f; g, h, i, j, k, l' -> twelve forms."""
    sing, plur = text.split(";")
    out = [w.strip() for w in sing.split(",")] + [w.strip() for w in plur.split(",")]
    assert len(out) == 12, text
    return out


# ---- Declension of the wrong nouns (inanimate unless said) ----

def masc(nom, obl=None, ablt="ом", gen_pl=None, animate=False, loct="е"):
    """Hard masculine noun; `obl` is the stem of the other cases (fleeting vowels)."""
    s = obl or nom
    pn = s + ("и" if s[-1] in VELAR_SIBILANT else "ы")
    pg = gen_pl or s + ("ей" if s[-1] in SIBILANT else "ов")
    sa = s + "а" if animate else nom
    return [nom, s + "а", s + "у", sa, s + ablt, s + loct, pn, pg, s + "ам", pg if animate else pn, s + "ами", s + "ах"]


def masc_soft(nom, animate=False, obl=None):
    """Masculine noun in -ь; `obl` is the stem of the other cases (fleeting vowels)."""
    s = obl or nom[:-1]
    return [nom, s + "я", s + "ю", s + "я" if animate else nom, s + "ем", s + "е",
            s + "и", s + "ей", s + "ям", s + "ей" if animate else s + "и", s + "ями", s + "ях"]


def fem(nom, gen_pl, ablt="ой"):
    """Feminine noun in -а."""
    s = nom[:-1]
    i = "и" if s[-1] in VELAR_SIBILANT else "ы"
    return [nom, s + i, s + "е", s + "у", s + ablt, s + "е", s + i, gen_pl, s + "ам", s + i, s + "ами", s + "ах"]


def fem_ya(nom, gen_pl, ablt="ей"):
    """Feminine noun in -я."""
    s = nom[:-1]
    return [nom, s + "и", s + "е", s + "ю", s + ablt, s + "е", s + "и", gen_pl, s + "ям", s + "и", s + "ями", s + "ях"]


def fem_soft(nom):
    """Feminine noun in -ь."""
    s = nom[:-1]
    return [nom, s + "и", s + "и", nom, s + "ью", s + "и", s + "и", s + "ей", s + "ям", s + "и", s + "ями", s + "ях"]


def fem_iya(nom):
    s = nom[:-2]
    return [nom, s + "ии", s + "ии", s + "ию", s + "ией", s + "ии",
            s + "ии", s + "ий", s + "иям", s + "ии", s + "иями", s + "иях"]


def neut_ie(nom):
    s = nom[:-2]
    return [nom, s + "ия", s + "ию", nom, s + "ием", s + "ии",
            s + "ия", s + "ий", s + "иям", s + "ия", s + "иями", s + "иях"]


def neut_o(nom, gen_pl):
    s = nom[:-1]
    return [nom, s + "а", s + "у", nom, s + "ом", s + "е", s + "а", gen_pl, s + "ам", s + "а", s + "ами", s + "ах"]


def adj_fem(nom):
    """Feminine adjectival noun in -ая."""
    s = nom[:-2]
    return [nom, s + "ой", s + "ой", s + "ую", s + "ой", s + "ой",
            s + "ые", s + "ых", s + "ым", s + "ые", s + "ыми", s + "ых"]


def indeclinable(nom):
    return [nom] * 12


M, F, N = "masc", "femn", "neut"

# Each lemma term: English pattern, lemma, gender, the lemma's forms, the wrong nouns
# (forms, gender), and the optional context pattern.
LEMMA_TERMS = [
    dict(rx=r"\bkick( drum)?s?\b", lemma="бочка", gender=F,
         forms="бочка, бочки, бочке, бочку, бочкой, бочке; бочки, бочек, бочкам, бочки, бочками, бочках",
         wrong=[(masc("пинок", "пинк"), M), (masc("удар"), M), (fem("нога", "ног"), F),
                (masc("толчок", "толчк"), M), (masc("кик"), M)]),
    dict(rx=r"\bdrops?\b", lemma="дроп",
         forms="дроп, дропа, дропу, дроп, дропом, дропе; дропы, дропов, дропам, дропы, дропами, дропах",
         wrong=[(neut_ie("падение"), N), (fem_ya("капля", "капель"), F), (masc("спад"), M), (masc("сброс"), M)]),
    dict(rx=r"\bstems?\b", lemma="стем",
         forms="стем, стема, стему, стем, стемом, стеме; стемы, стемов, стемам, стемы, стемами, стемах",
         wrong=[(masc_soft("стебель", obl="стебл"), M), (masc("ствол"), M),
                (fem("основа", "основ"), F)]),
    dict(rx=r"\btakes?\b", not_after=r" (it|the|a|some|me|you)\b", lemma="дубль",
         forms="дубль, дубля, дублю, дубль, дублем, дубле; дубли, дублей, дублям, дубли, дублями, дублях",
         wrong=[(neut_ie("взятие"), N), (masc("кадр"), M), (fem("попытка", "попыток"), F)]),
    dict(rx=r"\bbars?\b", lemma="такт",
         forms="такт, такта, такту, такт, тактом, такте; такты, тактов, тактам, такты, тактами, тактах",
         wrong=[(masc("бар"), M), (masc("батончик"), M), (masc("брусок", "бруск"), M),
                (fem("планка", "планок"), F), (fem("полоса", "полос"), F)]),
    dict(rx=r"\bsnares?\b", lemma="малый барабан",
         forms="малый барабан, малого барабана, малому барабану, малого барабан, малым барабаном, малом барабане; "
               "малые барабаны, малых барабанов, малым барабанам, малых барабаны, малыми барабанами, малых барабанах",
         wrong=[(fem("ловушка", "ловушек"), F), (fem_ya("западня", "западней", ablt="ёй"), F),
                (masc("силок", "силк"), M), (masc("капкан"), M), (masc("барабан"), M)]),
    dict(rx=r"\bhi-?hats?\b", lemma="хай-хэт",
         forms="хай-хэт, хай-хэта, хай-хэту, хай-хэт, хай-хэтом, хай-хэте; хай-хэты, хай-хэтов, хай-хэтам, хай-хэты, хай-хэтами, хай-хэтах",
         wrong=[(fem("тарелка", "тарелок"), F), (masc("хэт"), M), (masc("хет"), M)]),
    dict(rx=r"\bclaps?\b", lemma="клэп",
         forms="клэп, клэпа, клэпу, клэп, клэпом, клэпе; клэпы, клэпов, клэпам, клэпы, клэпами, клэпах",
         wrong=[(masc("хлопок", "хлопк"), M), (neut_ie("хлопание"), N)]),
    dict(rx=r"\bpads?\b", lemma="пэд",
         forms="пэд, пэда, пэду, пэд, пэдом, пэде; пэды, пэдов, пэдам, пэды, пэдами, пэдах",
         wrong=[(fem("подушка", "подушек"), F), (fem("площадка", "площадок"), F), (fem("накладка", "накладок"), F),
                (masc("блокнот"), M)]),
    dict(rx=r"\bplucks?\b", lemma="плак",
         forms="плак, плака, плаку, плак, плаком, плаке; плакы, плаков, плакам, плакы, плаками, плаках",
         wrong=[(masc("щипок", "щипк"), M), (masc("рывок", "рывк"), M)]),
    dict(rx=r"\bsidechain\b", lemma="сайдчейн",
         forms="сайдчейн, сайдчейна, сайдчейну, сайдчейн, сайдчейном, сайдчейне; сайдчейны, сайдчейнов, сайдчейнам, сайдчейны, сайдчейнами, сайдчейнах",
         wrong=[(fem_soft("цепь"), F)]),
    dict(rx=r"\brisers?\b", lemma="райзер",
         forms="райзер, райзера, райзеру, райзер, райзером, райзере; райзеры, райзеров, райзерам, райзеры, райзерами, райзерах",
         wrong=[(masc("подъём"), M), (masc("стояк"), M)]),
    dict(rx=r"\blead( synth)?\b", lemma="лид",
         forms="лид, лида, лиду, лид, лидом, лиде; лиды, лидов, лидам, лиды, лидами, лидах",
         wrong=[(masc("поводок", "поводк"), M), (masc("свинец", "свинц", ablt="ом"), M), (neut_o("лидерство", "лидерств"), N)]),
    dict(rx=r"\bgroove\b", lemma="грув",
         forms="грув, грува, груву, грув, грувом, груве; грувы, грувов, грувам, грувы, грувами, грувах",
         wrong=[(masc("паз", loct="е"), M), (fem("канавка", "канавок"), F), (fem("бороздка", "бороздок"), F),
                (masc("желобок", "желобк"), M)]),
    dict(rx=r"\bhook\b", lemma="хук",
         forms="хук, хука, хуку, хук, хуком, хуке; хукы, хуков, хукам, хукы, хуками, хуках",
         wrong=[(masc("крючок", "крючк"), M), (masc("крюк"), M), (fem("зацепка", "зацепок"), F)]),
    dict(rx=r"\bloops?\b", lemma="луп",
         forms="луп, лупа, лупу, луп, лупом, лупе; лупы, лупов, лупам, лупы, лупами, лупах",
         wrong=[(fem_ya("петля", "петель", ablt="ёй"), F), (masc("цикл"), M)]),
    dict(rx=r"\bsamples?\b", not_after=r" rate", lemma="сэмпл",
         forms="сэмпл, сэмпла, сэмплу, сэмпл, сэмплом, сэмпле; сэмплы, сэмплов, сэмплам, сэмплы, сэмплами, сэмплах",
         wrong=[(masc("образец", "образц", ablt="ом"), M), (fem("проба", "проб"), F), (fem("выборка", "выборок"), F),
                (masc("семпл"), M)]),
    dict(rx=r"\bpresets?\b", lemma="пресет",
         forms="пресет, пресета, пресету, пресет, пресетом, пресете; пресеты, пресетов, пресетам, пресеты, пресетами, пресетах",
         wrong=[(fem("предустановка", "предустановок"), F), (masc("шаблон"), M), (fem("настройка", "настроек"), F)]),
    dict(rx=r"\bbridge\b", lemma="бридж",
         forms="бридж, бриджа, бриджу, бридж, бриджом, бридже; бриджы, бриджов, бриджам, бриджы, бриджами, бриджах",
         wrong=[(masc("мост"), M), (masc("мостик"), M)]),
    dict(rx=r"\bbreakdown\b", lemma="брейкдаун",
         forms="брейкдаун, брейкдауна, брейкдауну, брейкдаун, брейкдауном, брейкдауне; брейкдауны, брейкдаунов, брейкдаунам, брейкдауны, брейкдаунами, брейкдаунах",
         wrong=[(fem("поломка", "поломок"), F), (fem("разбивка", "разбивок"), F), (masc("срыв"), M), (masc("распад"), M)]),
    dict(rx=r"\bbuild-?up\b", lemma="билдап",
         forms="билдап, билдапа, билдапу, билдап, билдапом, билдапе; билдапы, билдапов, билдапам, билдапы, билдапами, билдапах",
         wrong=[(neut_ie("нарастание"), N), (neut_ie("накопление"), N), (neut_ie("наращивание"), N)]),
    dict(rx=r"\bchops?\b", lemma="чоп",
         forms="чоп, чопа, чопу, чоп, чопом, чопе; чопы, чопов, чопам, чопы, чопами, чопах",
         wrong=[(fem("рубка", "рубок"), F), (adj_fem("отбивная"), F), (fem("нарезка", "нарезок"), F)]),
    dict(rx=r"\bpunch\b", lemma="панч",
         forms="панч, панча, панчу, панч, панчом, панче; панчы, панчов, панчам, панчы, панчами, панчах",
         wrong=[(masc("удар"), M), (masc("пунш", ablt="ем"), M)]),
    dict(rx=r"\bbanger\b", lemma="бэнгер",
         forms="бэнгер, бэнгера, бэнгеру, бэнгер, бэнгером, бэнгере; бэнгеры, бэнгеров, бэнгерам, бэнгеры, бэнгерами, бэнгерах",
         wrong=[(masc("хит"), M), (fem("бомба", "бомб"), F), (fem("сосиска", "сосисок"), F), (fem("петарда", "петард"), F)]),
    dict(rx=r"\bclick( track)?\b", lemma="метроном",
         forms="метроном, метронома, метроному, метроном, метрономом, метрономе; метрономы, метрономов, метрономам, метрономы, метрономами, метрономах",
         wrong=[(masc("щелчок", "щелчк"), M), (masc("клик"), M), (neut_ie("нажатие"), N)]),
    dict(rx=r"\bbus\b", lemma="шина", gender=F,
         forms="шина, шины, шине, шину, шиной, шине; шины, шин, шинам, шины, шинами, шинах",
         wrong=[(masc("автобус"), M), (fem_soft("магистраль"), F)]),
    dict(rx=r"\breverb\b", lemma="реверб",
         forms="реверб, реверба, ревербу, реверб, ревербом, ревербе; ревербы, ревербов, ревербам, ревербы, ревербами, ревербах",
         wrong=[(fem_iya("реверберация"), F), (indeclinable("эхо"), N), (masc("отзвук"), M)]),
    dict(rx=r"\bchorus\b", lemma="припев",
         forms="припев, припева, припеву, припев, припевом, припеве; припевы, припевов, припевам, припевы, припевами, припевах",
         wrong=[(masc("хор"), M), (masc("хорус"), M)]),
    dict(rx=r"\bdelay\b", lemma="дилей",
         forms="дилей, дилейа, дилейу, дилей, дилейом, дилейе; дилейы, дилейов, дилейам, дилейы, дилейами, дилейах",
         wrong=[(fem("задержка", "задержек"), F), (fem("отсрочка", "отсрочек"), F), (neut_ie("опоздание"), N)]),
    dict(rx=r"\bmix\b", lemma="микс",
         forms="микс, микса, миксу, микс, миксом, миксе; миксы, миксов, миксам, миксы, миксами, миксах",
         wrong=[(fem_soft("смесь"), F), (neut_ie("сочетание"), N)]),
    dict(rx=r"\bmixing\b", lemma="сведение", gender=N,
         forms="сведение, сведения, сведению, сведение, сведением, сведении; сведения, сведений, сведениям, сведения, сведениями, сведениях",
         wrong=[(neut_ie("смешивание"), N), (neut_ie("перемешивание"), N), (neut_ie("микширование"), N)]),
    dict(rx=r"\bmaster\b", lemma="мастер",
         forms="мастер, мастера, мастеру, мастера, мастером, мастере; мастера, мастеров, мастерам, мастеров, мастерами, мастерах",
         wrong=[(["хозяин", "хозяина", "хозяину", "хозяина", "хозяином", "хозяине",
                  "хозяева", "хозяев", "хозяевам", "хозяев", "хозяевами", "хозяевах"], M),
                (masc("владелец", "владельц", ablt="ем", gen_pl="владельцев", animate=True), M), (masc("оригинал"), M)]),
    dict(rx=r"\bgain\b", lemma="гейн",
         forms="гейн, гейна, гейну, гейн, гейном, гейне; гейны, гейнов, гейнам, гейны, гейнами, гейнах",
         wrong=[(neut_ie("усиление"), N), (masc("прирост"), M), (masc("выигрыш", ablt="ем"), M)]),
    dict(rx=r"\brelease\b", lemma="релиз",
         forms="релиз, релиза, релизу, релиз, релизом, релизе; релизы, релизов, релизам, релизы, релизами, релизах",
         wrong=[(masc("выпуск"), M), (neut_ie("освобождение"), N), (masc("выход"), M)]),
    dict(rx=r"\bheadliner\b", lemma="хедлайнер",
         forms="хедлайнер, хедлайнера, хедлайнеру, хедлайнер, хедлайнером, хедлайнере; хедлайнеры, хедлайнеров, хедлайнерам, хедлайнеры, хедлайнерами, хедлайнерах",
         wrong=[(["звезда", "звезды", "звезде", "звезду", "звездой", "звезде",
                  "звёзды", "звёзд", "звёздам", "звёзды", "звёздами", "звёздах"], F),
                (masc("заголовок", "заголовк"), M)]),
    dict(rx=r"\bthe set\b", lemma="сет",
         forms="сет, сета, сету, сет, сетом, сете; сеты, сетов, сетам, сеты, сетами, сетах",
         wrong=[(masc("набор"), M), (masc("комплект"), M), (neut_o("множество", "множеств"), N)]),
    dict(rx=r"\bEQ\b", lemma="эквалайзер",
         forms="эквалайзер, эквалайзера, эквалайзеру, эквалайзер, эквалайзером, эквалайзере; эквалайзеры, эквалайзеров, эквалайзерам, эквалайзеры, эквалайзерами, эквалайзерах",
         wrong=[(fem_iya("эквализация"), F), (neut_ie("выравнивание"), N)]),
    dict(rx=r"\bbass\b", lemma="бас",
         forms="бас, баса, басу, баса, басом, басе; басы, басов, басам, басов, басами, басах",
         wrong=[(masc_soft("окунь", animate=True), M), (masc("басс"), M)]),
    dict(rx=r"\bdance floor\b", lemma="танцпол",
         forms="танцпол, танцпола, танцполу, танцпол, танцполом, танцполе; танцполы, танцполов, танцполам, танцполы, танцполами, танцполах",
         wrong=[(fem("танцплощадка", "танцплощадок"), F), (fem("площадка", "площадок"), F), (masc("пол"), M)]),
    dict(rx=r"\bpresets?\b", lemma="пресет",
         forms="пресет, пресета, пресету, пресет, пресетом, пресете; пресеты, пресетов, пресетам, пресеты, пресетами, пресетах",
         wrong=[(fem("установка", "установок"), F), (fem("заготовка", "заготовок"), F)]),
    dict(rx=r"\bsplit\b", lemma="сплит",
         forms="сплит, сплита, сплиту, сплит, сплитом, сплите; сплиты, сплитов, сплитам, сплиты, сплитами, сплитах",
         wrong=[(masc("раскол"), M), (neut_ie("разделение"), N), (neut_ie("разбиение"), N)]),
]

REWRITE_TERMS = [
    dict(rx=r"\bbounce\b", after=r" the| it| this", to="export"),
    dict(rx=r"\blow end\b", to="low frequencies"),
    dict(rx=r"\bhighs\b", to="high frequencies"),
    dict(rx=r"\bmids\b", to="mid frequencies"),
    dict(rx=r"\bheadroom\b", to="reserve of loudness"),
    dict(rx=r"\bBPM\b", to="tempo"),
    dict(rx=r"\btrainwrecked\b", to="ruined"),
    dict(rx=r"\bbeatmatch\b", to="match the beats"),
    dict(rx=r"\bback to back\b", to="in turns"),
    dict(rx=r"\bcue\b", after=r" the| up", to="prepare in headphones"),
    dict(rx=r"\bride the EQ\b", to="work the equalizer"),
    dict(rx=r"\bwith more bounce\b", to="with more energy"),
    dict(rx=r"\bdeep stuff\b", to="deep house"),
    dict(rx=r"\bdropped (that|the|this) (tune|track)\b", to="played ${1} track"),
    dict(rx=r"\bwent off\b", to="went wild"),
    dict(rx=r"\btune\b", to="track"),
    dict(rx=r"\bis clipping\b", to="is overloaded"),
    dict(rx=r"\bout of key\b", to="in the wrong key"),
    dict(rx=r"\bSolo the\b", to="Turn on solo for the"),
]

EN_SLANG = [
    [r"\bno cap,?\s*", "honestly, "], [r"\bis fire\b", "is amazing"], [r"\bproper\b", "real"],
    [r"\blowkey\b", "honestly"], [r"\byou're tripping\b", "you are wrong"], [r"\bslaps so hard\b", "is so powerful"],
    [r"\bslaps\b", "is great"], [r"\bI'm dead\b", "I'm dying of laughter"], [r"\bjust vibe\b", "just enjoy the mood"],
    [r"\bovertink\b", "overthink"], [r"\bIt's a vibe\b", "It has a great mood"], [r"\bghosted\b", "stopped answering"],
    [r"\bis mid\b", "is mediocre"], [r"\bDon't flex\b", "Don't show off"], [r"\bBro\b", "Bro"],
]

EN_OMITTED = [
    [r"\b(the|a|this|that|first|second|third|next|last|big|main|whole|my|your|our|his|her) drop\b", "${1} peak"],
    [r"\b(the|this|that|first|second|last|next|best|my|your|his|her) take\b", "${1} attempt"],
]

RU_ASR_FIX = [
    [r"\bревеп\w*", "реверб"], [r"\bхайх[эа]т\w*", "хай-хэты"],
    [r"\b(один|ещё|еще|этот|этого|последний|новый) дуб\b", "${1} дубль"], [r"\bкупл[еи]т([еуа]|ом)?\b", "куплет${1}"],
]

RU_SLANG = [
    [r"\s-\s*огонь\b", " - просто отличный"], [r"\s-\s*разрыв\b", " - настоящий хит"], [r"\bгонишь\b", "ошибаешься"],
    [r"\bбез базара\b", "честно"], [r"\b- огонь\b", "- просто отличный"], [r"\bЧё как\b", "Как дела"],
    [r"\bнорм\b", "нормально"], [r"\bНе парься\b", "Не волнуйся"], [r"\bщас\b", "сейчас"],
    [r"\bперезалью\b", "загружу заново"], [r"\bслился\b", "пропал"], [r"\bКороче,", "В общем,"],
    [r"\bкринж\b", "cringe"], [r"\bтак себе\b", "посредственный"], [r"\bЗалипаю на\b", "Не могу оторваться от"],
    [r"\bвыпендривайся\b", "хвастайся"], [r"\bкидай\b", "присылай"], [r"\bскинь\b", "пришли"],
    [r"\bпокачевее\b", "поэнергичнее"], [r"\bзапорол\b", "испортил"], [r"\bразъехались\b", "рассинхронизировались"],
    [r"\b- разрыв\b", "- хит"], [r"\bвзорвалась\b", "сошла с ума"], [r"\bпоцепляющее\b", "более цепляющим"],
    [r"\bдемку\b", "демо"], [r"\bБро\b", "Bro"], [r"\bжми\b", "нажимай"],
]

RU_TERMS = [
    [r"\bбочк\w*", "kick"], [r"\bдроп\w*", "drop"], [r"\bстем\w*", "stems"], [r"\bдубл[ьяюеи]\w*", "take"],
    [r"\bтакт(а|у|ом|е|ов|ам|ами|ах)?\b", "bar"], [r"\b-?й такт\b", " bar"], [r"\bхай-?х[эе]т\w*", "hi-hats"],
    [r"\bклэп\w*", "clap"], [r"\bпэд\w*", "pad"], [r"\bплак\w*", "pluck"], [r"\bсайдчейн\w*", "sidechain"],
    [r"\bрайзер\w*", "riser"], [r"\bлид\b", "lead"], [r"\bгрув\w*", "groove"], [r"\bхук\w*", "hook"],
    [r"\bлуп\w*", "loop"], [r"\bсэмпл\w*", "sample"], [r"\bпресет\w*", "preset"], [r"\bбридж\w*", "bridge"],
    [r"\bбрейкдаун\w*", "breakdown"], [r"\bбилдап\w*", "build-up"], [r"\bпанч\w*", "punch"],
    [r"\bмал(ый|ого|ому|ым) барабан\w*", "snare"], [r"\bна малом\b", "on the snare"], [r"\bна малый\b", "on the snare"],
    [r"\bмалого\b", "snare"], [r"\bреверб\w*", "reverb"], [r"\bдилей\w*", "delay"], [r"\bфейд\w*", "fade"],
    [r"\bтоплайн\w*", "topline"], [r"\bгейн\w*", "gain"], [r"\bфейдер\w*", "fader"], [r"\bнизах\b", "low end"],
    [r"\bНизы\b", "Low end"], [r"\bверха\b", "highs"], [r"\bнарезка\b", "chop"], [r"\bсплит\b", "split"],
    [r"\bшине\b", "bus"], [r"\bклиппует\b", "is clipping"], [r"\bзапас\b", "headroom"], [r"\bсведение\b", "mix"],
    [r"\bСведение\b", "Mix"], [r"\bСбаунсь\b", "Bounce"], [r"\bЗамьють\b", "Mute"], [r"\bквантуй\b", "quantize"],
    [r"\bрасчищен\b", "cleared"], [r"\bкью\b", "cue"], [r"\bсинк\b", "sync"], [r"\bби-ту-би\b", "back-to-back"],
    [r"\bСводи на слух\b", "Beatmatch by ear"], [r"\bдип-хаус\b", "deep house"], [r"\bпика\b", "peak time"],
    [r"\bхедлайнер\w*", "headliner"], [r"\bпромоутер\w*", "promoter"], [r"\bроялти\b", "royalties"],
    [r"\bперкусси\w*", "percussion"], [r"\bвосьмыми\b", "in eighth notes"], [r"\bсередин\w*", "mids"],
    [r"\bкуплет\w*", "verse"], [r"\bв тональности\b", "in key"], [r"\bпереход\b", "transition"],
    [r"\bприпев\w*", "chorus"], [r"\bбас(ом|а|у)?\b", "bass"],
]

NOTE = ("Studio, DJ and street vocabulary for live English-Russian translation. Written by make_glossary.py; "
        "en_ru serves English sources, ru_en Russian sources.")


def add_tags(wrong, forms, gender):
    """Each form with every [number, case, gender] it stands for, in case order; forms with a blank are phrases
    that never match a single word and are left out."""
    for i, word in enumerate(forms):
        if " " in word:
            continue
        tag = ["sing" if i < 6 else "plur", CASES[i % 6], gender]
        tags = wrong.setdefault(word, [])
        if tag not in tags:
            tags.append(tag)


def lemma_term(t):
    gender = t.get("gender", M)
    forms = forms_of(t["forms"])
    wrong = {}
    for declined, g in t["wrong"]:
        add_tags(wrong, declined, g)
    add_tags(wrong, forms, gender)
    term = {"rx": t["rx"]}
    if "not_after" in t:
        term["not_after"] = t["not_after"]
    term["lemma"] = t["lemma"]
    if gender != M:
        term["gender"] = gender
    term["forms"] = {("sing/" if i < 6 else "plur/") + CASES[i % 6]: f for i, f in enumerate(forms)}
    assert 10 <= len(wrong) <= 112, (t["lemma"], len(wrong))
    term["wrong"] = wrong
    return term


def inline(value):
    return json.dumps(value, ensure_ascii=False)


def layout(value, depth=0):
    """JSON with objects broken over lines and every list of scalars or of lists on one line."""
    pad, inner = " " * depth, " " * (depth + 1)
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = [f"{inner}{inline(k)}: {layout(v, depth + 1)}" for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(value, list) and any(isinstance(v, dict) for v in value):
        return "[\n" + ",\n".join(inner + layout(v, depth + 1) for v in value) + "\n" + pad + "]"
    if isinstance(value, list) and value and all(isinstance(v, list) for v in value) and depth < 3:
        return "[\n" + ",\n".join(inner + inline(v) for v in value) + "\n" + pad + "]"
    return inline(value)


def main():
    doc = {
        "version": 1,
        "note": NOTE,
        "en_ru": {
            "slang": EN_SLANG,
            "terms": [lemma_term(t) for t in LEMMA_TERMS] + REWRITE_TERMS,
            "omitted": EN_OMITTED,
        },
        "ru_en": {"asr_fix": RU_ASR_FIX, "slang": RU_SLANG, "terms": RU_TERMS},
    }
    assert len(LEMMA_TERMS) == 41 and len(REWRITE_TERMS) == 19
    sys.stdout.write(layout(doc) + "\n")


if __name__ == "__main__":
    main()
