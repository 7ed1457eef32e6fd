#!/usr/bin/python3
"""Generates id3/LanguageTable.cpp, the engine's ISO 639-2 language table.

The codes and their order are fixed below (one row per code and name, ordered by
name, as the engine's lookups expect). Names fixed below are used as they are; every
other name comes from Debian's iso-codes data (ISO 639-2). Where iso-codes gives a
code several names ("A; B; C"), the row takes the name that fits its place in the
name order. The generated source is committed; the program does not need iso-codes.

Run once from the repository root:  /usr/bin/python3 scripts/gen-language-table.py
"""
import json
import sys
from pathlib import Path

ISO_639_2 = Path("/usr/share/iso-codes/json/iso_639-2.json")
OUTPUT = Path(__file__).resolve().parent.parent / "id3" / "LanguageTable.cpp"

CODES = """
abk ace ach ada aar afh afr afa aka akk alb sqi ale alg tut amh apa ara arc arp arn arw arm hye art asm ast ath
aus map ava ave awa aym aze ast ban bat bal bam bai bad bnt bas bak baq eus btk bej bel bem ben ber bho bih bik
bin bis nob bos bra bre bug bul bua bur mya cad car spa cat cau ceb cel cai chg cmc cha che chr nya chy chb nya
chi zho chn chp cho zha chu chu chk chv cop cor cos cre mus crp cpe cpf cpp hrv scr cus cze ces dak dan day del
din div doi dgr dra dua dut nld dum dyu dzo efi egy eka elx eng enm ang epo est ewe ewo fan fat fao fij fin fiu
fon fre fra frm fro fry fur ful gaa gla glg lug gay gba gez geo kat ger deu nds gmh goh gem kik gil gon gor got
grb grc gre ell grn guj gwi hai hau haw heb her hil him hin hmo hit hmn hun hup iba ice isl ido ibo ijo ilo smn
inc ine ind ina ile iku ipk ira gle mga sga iro ita jpn jav jrb jpr kab kac kal kam kan kau kaa kar kas kaw kaz
kha khm khi kho kik kmb kin kir kom kon kok kor kos kpe kro kua kum kur kru kut kua lad lah lam lao lat lav ltz
lez lim lim lim lin lit nds nds loz lub lua lui smj lun luo ltz lus mac mkd mad mag mai mak mlg may msa mal mlt
mnc mdr man mni mno glv mao mri mar chm mah mwr mas myn men mic min mis moh mol mkh lol mon mos mul mun nah nau
nav nav nde nbl ndo nap nep new nia nic ssa niu non nai sme nde nor nob nno nub nym nya nyn nno nyo nzi oci oji
chu chu chu ori orm osa oss oss oto pal pau pli pam pag pan pap paa per fas peo phi phn pon pol por pra oci pro
pus que roh raj rap rar roa rum ron rom run rus sal sam smi smo sad sag san sat srd sas nds sco gla sel sem scc
srp srr shn sna sid sgn bla snd sin sit sio sms den sla slo slk slv sog som son snk wen nso sot sai sma nbl spa
suk sux sun sus swa ssw swe syr tgl tah tai tgk tmh tam tat tel ter tet tha tib bod tig tir tem tiv tli tpi tkl
tog ton tsi tso tsn tum tup tur ota tuk tvl tyv twi uga uig ukr umb und urd uzb vai ven vie vol vot wak wal wln
war was wel cym wol xho sah yao yap yid yor ypk znd zap zen zha zul zun
""".split()

# Codes that stand in several rows, one name per row, in row order.
SEVERAL_NAMES = {
    "ast": ["Asturian", "Bable"],
    "nob": ["Bokm\u00e5l, Norwegian", "Norwegian Bokm\u00e5l"],
    "spa": ["Castilian", "Spanish"],
    "nya": ["Chewa", "Chichewa", "Nyanja"],
    "zha": ["Chuang", "Zhuang"],
    "chu": ["Church Slavic", "Church Slavonic", "Old Bulgarian", "Old Church Slavonic", "Old Slavonic"],
    "gla": ["Gaelic", "Scottish Gaelic"],
    "nds": ["German, Low", "Low German", "Low Saxon", "Saxon, Low"],
    "kik": ["Gikuyu", "Kikuyu"],
    "kua": ["Kuanyama", "Kwanyama"],
    "ltz": ["Letzeburgesch", "Luxembourgish"],
    "lim": ["Limburgan", "Limburger", "Limburgish"],
    "nav": ["Navaho", "Navajo"],
    "nde": ["Ndebele, North", "North Ndebele"],
    "nbl": ["Ndebele, South", "South Ndebele"],
    "nno": ["Norwegian Nynorsk", "Nynorsk, Norwegian"],
    "oci": ["Occitan (post 1500)", "Proven\u00e7al"],
    "oss": ["Ossetian", "Ossetic"],
}

# Codes with one row whose name is fixed here.
FIXED_NAMES = {
    "abk": "Abkhazian", "ace": "Achinese", "ach": "Acoli", "ada": "Adangme", "aar": "Afar",
    "zul": "Zulu", "zun": "Zuni", "eng": "English", "und": "Undetermined", "mul": "Multiple languages",
    "alb": "Albanian", "sqi": "Albanian", "arm": "Armenian", "hye": "Armenian", "baq": "Basque",
    "eus": "Basque", "bur": "Burmese", "mya": "Burmese", "chi": "Chinese", "zho": "Chinese",
    "hrv": "Croatian", "scr": "Croatian", "cze": "Czech", "ces": "Czech", "dut": "Dutch", "nld": "Dutch",
    "fre": "French", "fra": "French", "geo": "Georgian", "kat": "Georgian", "ger": "German",
    "deu": "German", "gre": "Greek, Modern (1453-)", "ell": "Greek, Modern (1453-)",
    "ice": "Icelandic", "isl": "Icelandic", "mac": "Macedonian", "mkd": "Macedonian", "may": "Malay",
    "msa": "Malay", "mao": "Maori", "mri": "Maori", "per": "Persian", "fas": "Persian",
    "rum": "Romanian", "ron": "Romanian", "scc": "Serbian", "srp": "Serbian", "slo": "Slovak",
    "slk": "Slovak", "tib": "Tibetan", "bod": "Tibetan", "wel": "Welsh", "cym": "Welsh",
    "gwi": "Gwich\u00b4in", "pro": "Proven\u00e7al, Old (to 1500)", "vol": "Volap\u00fck",
    "lez": "Lezghian", "lin": "Lingala", "ndo": "Ndonga", "nap": "Neapolitan", "nep": "Nepali",
    "lus": "Lushai", "sme": "Northern Sami", "sma": "Southern Sami",
}

# Codes withdrawn from ISO 639-2 that iso-codes keeps only as a name of their successor.
WITHDRAWN = {"mol": ("ron", "Moldavian")}


def sort_key(name):
    return name.casefold()


def main():
    data = json.loads(ISO_639_2.read_text(encoding="utf-8"))["639-2"]
    alternatives = {}
    for row in data:
        names = [n.strip() for n in row["name"].split(";")]
        for key in ("alpha_3", "bibliographic"):
            if key in row:
                alternatives[row[key]] = names
    for code, (successor, name) in WITHDRAWN.items():
        if name not in alternatives.get(successor, []):
            sys.exit(f"iso-codes does not name {name} under {successor}")
        alternatives[code] = [name]

    if len(CODES) != 494:
        sys.exit(f"expected 494 codes, got {len(CODES)}")
    names = [None] * len(CODES)
    choices = {}
    seen = {}
    for i, code in enumerate(CODES):
        if code in SEVERAL_NAMES:
            k = seen.get(code, 0)
            seen[code] = k + 1
            names[i] = SEVERAL_NAMES[code][k]
        elif code in FIXED_NAMES:
            names[i] = FIXED_NAMES[code]
        else:
            alts = alternatives.get(code)
            if not alts:
                sys.exit(f"no name for {code}")
            if len(alts) == 1:
                names[i] = alts[0]
            else:
                choices[i] = alts
    for code, want in SEVERAL_NAMES.items():
        if seen.get(code) != len(want):
            sys.exit(f"{code}: {seen.get(code)} rows for {len(want)} names")

    # A code with several names takes the one that fits between its neighbours.
    for i, alts in choices.items():
        prev = next((names[j] for j in range(i - 1, -1, -1) if names[j]), "")
        nxt = next((names[j] for j in range(i + 1, len(names)) if names[j]), "\uffff")
        fitting = [a for a in alts if sort_key(prev) <= sort_key(a) <= sort_key(nxt)]
        names[i] = fitting[0] if fitting else alts[0]
        if not fitting:
            print(f"note: {CODES[i]} takes {alts[0]!r}; none of {alts} fits between {prev!r} and {nxt!r}")

    for i in range(1, len(names)):
        if sort_key(names[i - 1]) > sort_key(names[i]):
            print(f"note: row {i} {CODES[i]} {names[i]!r} after {names[i - 1]!r}")

    def literal(name):
        out = []
        for ch in name:
            if ch == '"' or ch == "\\":
                out.append("\\" + ch)
            elif 0x20 <= ord(ch) < 0x7F:
                out.append(ch)
            else:
                out.append(f"\\u{ord(ch):04X}")
        return 'u"' + "".join(out) + '"'

    lines = [
        "// Generated by scripts/gen-language-table.py from the ISO 639-2 data of Debian's",
        "// iso-codes package. Do not edit by hand; change the script and run it again.",
        '#include "id3/ID3v2Lang.h"',
        "",
        "// clang-format off",
        "const TISO639_2Entry LanguageTable[LanguageTableCount] = {",
    ]
    for code, name in zip(CODES, names):
        lines.append(f"    {{{{'{code[0]}', '{code[1]}', '{code[2]}'}}, {literal(name)}}},")
    lines += ["};", "// clang-format on", ""]
    OUTPUT.write_text("\n".join(lines), encoding="ascii")
    print(f"wrote {OUTPUT} ({len(CODES)} rows)")


if __name__ == "__main__":
    main()
