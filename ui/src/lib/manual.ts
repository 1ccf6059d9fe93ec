// The user manual, in the two interface languages. The in-app reader and the offline pages are
// both made from this one table, so the two forms always carry the same sections.

export type ManualLanguage = 'en' | 'sk';

export interface ManualSection {
  id: string;
  title: string;
  paragraphs?: string[];
  steps?: string[];
  bullets?: string[];
  warning?: string;
  figure?: string;
  alt?: string;
  caption?: string;
}

export interface ManualDocument {
  title: string;
  subtitle: string;
  updated: string;
  intro: string;
  sections: ManualSection[];
}

const en: ManualDocument = {
  title: 'User manual',
  subtitle: 'Brivane',
  updated: '28 September 2026',
  intro: 'This manual shows how to prepare an order, run a calculation, read its result and keep your projects in order.',
  sections: [
    {
      id: 'start',
      title: '1. Choose a workspace',
      paragraphs: [
        'Brivane has three workspaces: rectangular nesting, polygon nesting and box packing. Choose the problem family and the geometry in the top bar; each workspace keeps its own order, result and calculation while you look at another one.',
        'The left panel holds everything that sets up a run: the project, the calculation history, the dataset, the algorithm and profile, the machine, the material inventory and the system card. The main area has two tabs: Order shows what you are about to nest, Results shows the layout of the last calculation.',
        'The language switch (EN, SK) and the appearance switch (Light, Dark) sit at the right end of the top bar. Both are remembered. Edits you have not saved are kept as a draft in the browser storage, so a reload offers to restore them.',
      ],
      figure: 'workspace',
      alt: 'The rectangle workspace with the setup panel on the left and the order on the right.',
      caption: 'The rectangle workspace: setup on the left, the order and its checks on the right.',
    },
    {
      id: 'first-order',
      title: '2. Your first calculation',
      paragraphs: ['The example order is loaded at the first start. It is a good way to see a complete calculation before you enter your own data.'],
      steps: [
        'Choose Nesting and Rectangles in the top bar.',
        'Keep the example order, or choose New empty project in the Project panel and enter your stock and parts in the dataset editor.',
        'Check that the Dataset overview reads "Ready to nest". Otherwise the line under it names what is missing.',
        'Choose a search profile and, if you want, a time limit in seconds.',
        'Choose Start optimization. The project is saved first, then the calculation starts and its progress is shown.',
        'When the calculation completes, the Results tab shows the metrics and the drawing of every sheet.',
      ],
    },
    {
      id: 'projects',
      title: '3. Manage saved projects',
      paragraphs: [
        'The Project panel names the current project and saves it. The line under the buttons tells whether the project is saved, has unsaved changes, or is an unsaved draft.',
        'Manage projects opens the library of saved projects of the workspace.',
      ],
      steps: [
        'Choose Manage projects.',
        'Search by a part of the name or the id, and sort by the last change or by name.',
        'Open a project, archive it, restore it from the archive, or delete it permanently.',
      ],
      bullets: [
        'The library shows 25 projects a page.',
        'Deleting a project also deletes its calculation results; inventory remnants are kept.',
        'A project with an unfinished calculation or reserved remnants cannot be deleted.',
        'Project names have 1 to 120 printable characters; an empty name stores the id as the name.',
      ],
      figure: 'projects',
      alt: 'The project manager with a list of saved projects.',
      caption: 'The project manager lists, searches, archives and deletes saved projects.',
    },
    {
      id: 'editing',
      title: '4. Edit orders, change units and recover drafts',
      paragraphs: [
        'Undo edit and Redo edit step through the changes of the current order. Edits made in quick succession count as one step.',
        'Changing the unit asks how to treat the numbers. Exact conversion keeps the physical sizes and changes the numbers; reinterpretation keeps the numbers and changes their meaning. A conversion that cannot be exact is refused.',
        'An unsaved order is written to a draft a moment after each change. When the workspace is opened again it offers every waiting draft with its name and time; restore one to continue with it, or discard it. Each offer is decided on its own.',
        'While one draft waits for your decision, your new edits are kept as a second draft beside it, so the next start offers both. While two drafts wait, new edits cannot be kept: the workspace shows "Restore or discard a waiting recovery to keep these edits" where you edit, and closing the window warns that these edits will not be kept. Restore or discard one of the waiting drafts and your edits are kept again.',
        'Every number field keeps what you type. When a field is empty, holds a fraction where the order counts whole units, a negative number or a number larger than the order can hold, the overview names the part, stock sheet or container and the field, and nothing is saved or started until you correct it.',
        'Type a decimal with a point or a comma, in either language: 2.5 and 2,5 are the same number. Do not group thousands: 1,250.5 and 1 250,5 are not read as numbers, and the field is named until you type 1250.5. A comma before exactly three digits, as in 1,250, may be a thousands separator, so the English page does not guess: the field is named with how to write it (1250 without a separator, or 1.25); on the Slovak page a point before three digits (1.250) is treated the same way, and 1,250 is 1,25. Costs keep six decimals and weights in kilograms three, rounded to the nearest, halves up (8.0005 kg is kept as 8.001 kg, which the field shows once you leave it); lengths, quantities and counts are whole numbers, so 2,5 there is refused like 2.5.',
        'In the polygon workspace an edited project JSON takes effect only when you apply it.',
      ],
    },
    {
      id: 'rectangles',
      title: '5. Rectangular nesting',
      paragraphs: [
        'The dataset editor has four sections: General (project id, unit and kerf), Stock (sheet sizes, quantities, cost, margins and grain), Parts (the cut list) and Machine (cutting policy, cut speed and pierce time).',
        'Brivane Refined works on orders with one sheet type. An order with several sheet types is calculated with TreePacker automatically.',
      ],
      bullets: [
        'A stock quantity of 0 means unlimited stock.',
        'Reusable remnants are stored in the material inventory; a ticked remnant counts as one more sheet type.',
        'The standard and strong profiles also look for large reusable offcuts; quick looks for the least material.',
        'Guillotine only refuses layouts that cannot be cut by a complete sequence of straight cuts.',
      ],
    },
    {
      id: 'polygons',
      title: '6. Polygon nesting and shape import',
      paragraphs: [
        'Polygon nesting places simple contours without holes and without self-intersections, turned by quarter turns only (0°, 90°, 180°, 270°). Choose Polygons in the top bar to open the workspace; it keeps its own order and calculation while you work with rectangles.',
        'Shapes are imported from SVG polygon elements and closed DXF polylines, in files of up to 8 MB. Open Import shapes, load or paste the document and confirm the exact coordinate scale: the scale numerator and denominator turn document coordinates into whole numbers of the order unit, and a coordinate that does not map exactly is refused. Review geometry lists each contour with its vertex and warning counts; only the contours you keep ticked are added, each as a part with quantity 1 and all four quarter turns. The import record, with its scale and warnings, stays with the project.',
        'Each part card shows the contour, its size and vertex count; change the label, the quantity and the allowed orientations there. Project JSON shows the whole order as text; your edits take effect when you apply them, and Save stores the text as typed. Stock settings hold the sheet sizes, quantities and margins.',
        'Clearances set the kerf, the distance between parts and the distance to the sheet edges, in whole units. The cutting rules of the rectangle workspace, straight cuts through the whole sheet and shared cut lines, do not apply to polygons.',
        'Coordinates of a polygon order run with x to the right and y downwards, as in an SVG drawing: the sheet view and the exported SVG draw each part in the coordinates it was given, so a contour taken from a DXF drawing, whose y axis points up, is shown mirrored top to bottom. The result shows the largest offcut as in the rectangle workspace; click a part to see its type, orientation and translation.',
      ],
      figure: 'polygons',
      alt: 'The polygon workspace with the shape import, the project JSON and the stock settings above the contour cards of the example order.',
      caption: 'Import, review and edit polygon contours before a calculation.',
    },
    {
      id: 'packing',
      title: '7. Prepare boxes and containers',
      paragraphs: [
        'Choose Packing in the top bar to open the box workspace. Its Order tab holds two tables: Containers (the available space) and Boxes (the items to arrange). Every length is a whole number of millimetres from 1 to 20000; a container or box is described by its length X, width Y and height Z, with Z pointing up from the container floor.',
        'A container type has an ID, its three dimensions, the number of copies available, the cost of each used copy in cost units (two decimals) and its weight capacity in kilograms (three decimals; a capacity of 0 admits only boxes that weigh nothing, so give the real capacity of every container). A box type has an ID and a label, its three dimensions, a quantity, the weight of one box in kilograms and the orientations it may take.',
        'The six orientation codes say which of the box\'s own dimensions becomes the placed X, Y and Z: XYZ keeps the box as entered, YXZ turns it on the floor, and ZYX, YZX, XZY and ZXY lay it on a side. Keep only XYZ and YXZ to keep a box upright. A box type must allow at least one orientation.',
        'The entrance face, in the Constraints card, is the side wall from which the container is loaded: +X, −X, +Y or −Y. The search packs toward the opposite wall and keeps the slab of free space at the entrance as large as it can once cost and container count are settled. Projects saved before entrances existed are shown with +X and saved with it.',
        'An order holds 1 to 128 box types and 1 to 16 container types. The Dataset overview counts box types, box instances and container types, shows the entrance and names the first problem of the order; nothing is sent to the solver while a problem remains. Starting a calculation saves the project first.',
      ],
      figure: 'packing',
      alt: 'The packing workspace with the container and box tables of the sample order.',
      caption: 'The packing workspace: containers, boxes and their orientations, with the order\'s checks above.',
    },
    {
      id: 'support',
      title: '8. Support rules and their limits',
      paragraphs: [
        'The base-support rule in the Constraints card decides when a box that does not stand on the floor counts as supported. Full base, the rule of new projects, requires the whole underside to rest on the tops of boxes directly below it; several boxes may share the support, but a gap of even one millimetre leaves that part unsupported.',
        'Partial base accepts a box when at least the chosen share of its base rests on boxes below (50 to 100 %, 80 % when you first choose it) and the centre of its base lies strictly inside the support polygon, the convex outline of all supporting surfaces. A centre exactly on that outline does not count. No base-support rule checks only that boxes stay inside the container and do not overlap.',
        'In the Results tab, choose a box in Inspect box or click it in the 3D viewer. The line below the drawing gives its origin and orientation and, under a support rule, its supported share, whether it stands on the floor or where its centre lies, and whether it passes the selected rule. The Layers selection shows the boxes through one level, so the support of an inner box can be seen.',
        'Both algorithms are checked against the same rule after the search. Brivane Refined builds only supported arrangements. TreePacker does not enforce support while it searches; a TreePacker layout that fails the check is shown for inspection only, marked "Native inspection · validation failed", and cannot be exported as a packing plan.',
      ],
      warning: 'Support is a geometric check only: it assumes evenly loaded boxes and checks neither package strength, loads from boxes above, axle loads nor unloading order. A validated packing is not a transport-safety certificate.',
      figure: 'support',
      alt: 'The 3D packing viewer with an inspected box and its base support.',
      caption: 'The box inspector gives the supported share of a box and whether it passes the rule in force.',
    },
    {
      id: 'algorithms',
      title: '9. Algorithms, profiles and time limits',
      paragraphs: [
        'Brivane Refined is the system’s own search; TreePacker is a tree search that runs as a separate program. The profile (Quick, Standard, Strong) sets the search effort, not a hidden time limit.',
        'A time limit of 0 uses the profile’s own budget; a positive value limits the entire solve. Stop keeps the best valid result found so far.',
        'A time limit that holds no number, or a number above 0 and below one second, is refused under the field and no calculation starts, since it would otherwise run without a clock limit. A seed must be a whole number from 0; an empty seed is 0.',
      ],
      bullets: [
        '"Primary optimum" means that the material cost and sheet count are proven minimal.',
        '"Best known" means the best layout found, without a proof.',
        'The same order, profile and seed give the same layout.',
        'Stopping a calculation keeps the best valid layout found so far.',
      ],
    },
    {
      id: 'factory',
      title: '10. Generate samples with Random Factory',
      paragraphs: [
        'Random Factory makes a sample order for trying things out: presets for rectangles and polygons, and packing scenarios with a box count.',
        'The same seed always gives the same order. The generated order is an unsaved draft that you can edit before you save or run it.',
      ],
      figure: 'factory',
      alt: 'The Random Factory dialog with presets and the seed.',
      caption: 'Random Factory: choose a preset, keep the seed to reproduce the order.',
    },
    {
      id: 'results',
      title: '11. Evaluate and inspect results',
      paragraphs: [
        'Look at validity and completeness first: a valid layout has passed an independent check, and a partial one left parts unplaced. Then compare the cost units and the number of sheets or containers.',
        'The largest continuous offcut is highlighted on its sheet. In box packing the free space at the entrance is shown.',
        'With several sheets, use the sheet navigator; choose a part to see its position, size and rotation. The run summary above the results names the algorithm, profile, time limit and stop reason.',
      ],
    },
    {
      id: 'history',
      title: '12. Calculation history and progress',
      paragraphs: [
        'Every calculation keeps a copy of its input, so a result can be reopened even after the order has changed. The last followed calculation is reopened when the interface starts.',
        'The history shows the time limit ("No clock limit" for 0, "Not recorded" for old runs) and why each calculation stopped.',
      ],
      steps: [
        'Choose Calculation history in the left panel.',
        'Show this project or all projects.',
        'Open a finished result, follow a running calculation, export a result as JSON, or stop a calculation.',
      ],
      figure: 'history',
      alt: 'The calculation history with one finished calculation.',
      caption: 'The calculation history reopens, exports and stops calculations.',
    },
    {
      id: 'files',
      title: '13. Save, import and export',
      paragraphs: [
        'Import project and Export project read and write project JSON files of up to 2 MiB. An imported project becomes an unsaved draft.',
        'Results are exported as JSON; each sheet of a rectangle or polygon result can be saved as an SVG drawing.',
        'Shape import (SVG, DXF) adds contours to a polygon project; project import replaces the whole order.',
      ],
    },
    {
      id: 'troubleshooting',
      title: '14. Troubleshooting and limitations',
      paragraphs: ['Packing checks geometry and support only; it does not check package strength, unloading order or transport safety.'],
      bullets: [
        'Solver offline: the interface retries on its own and says so when the service is back.',
        'Progress seems to stall: the search may be working on a hard step; Stop keeps the best layout.',
        'Nothing was placed: check part sizes against the stock sizes, margins and kerf.',
        'Support failed: allow more orientations or lower the partial-base share.',
        'Not enough memory for packing: the message names the estimate and the allowance.',
        'Import refused: the file is too large or a contour is not a simple polygon.',
        'A project cannot be deleted: stop its calculations or release its reserved remnants first.',
        'A unit conversion is refused: a value would not convert exactly; use reinterpretation or adjust the value.',
        'A draft offer appears after a reload: restore it to continue, or discard it. While two offers wait, decide about one before you edit, or your edits are not kept.',
        'An old result lacks offcut data: run the calculation again.',
      ],
    },
    {
      id: 'keyboard',
      title: '15. Keyboard controls and the offline manual',
      paragraphs: [
        'Every control can be reached with Tab and Shift+Tab; Enter or Space chooses a part in a drawing, and Escape closes dialogs and this manual.',
        'The manual opens from the Manual link of the System card. An offline copy of the same pages opens in any browser; switch its language with EN and SK, and print it with Print manual.',
      ],
    },
  ],
};

const sk: ManualDocument = {
  title: 'Používateľská príručka',
  subtitle: 'Brivane',
  updated: '28. september 2026',
  intro: 'Táto príručka ukazuje, ako pripraviť objednávku, spustiť výpočet, čítať jeho výsledok a udržiavať projekty v poriadku.',
  sections: [
    {
      id: 'start',
      title: '1. Výber pracoviska',
      paragraphs: [
        'Brivane má tri pracoviská: obdĺžnikové rozmiestňovanie, rozmiestňovanie polygónov a balenie krabíc. Skupinu úloh a geometriu vyberiete v hornej lište; každé pracovisko si ponecháva vlastnú objednávku, výsledok aj výpočet, kým sa pozeráte na iné.',
        'Ľavý panel obsahuje všetko, čo pripravuje beh: projekt, históriu výpočtov, dataset, algoritmus a profil, stroj, sklad materiálu a systémovú kartu. Hlavná oblasť má dve karty: Objednávka ukazuje, čo sa chystáte rozmiestniť, Výsledky ukazujú rozmiestnenie posledného výpočtu.',
        'Prepínač jazyka (EN, SK) a vzhľadu (Svetlý, Tmavý) je na pravom konci hornej lišty. Obe voľby sa pamätajú. Neuložené úpravy sa uchovávajú ako koncept v úložisku prehliadača, takže po opätovnom načítaní ich možno obnoviť.',
      ],
      figure: 'workspace',
      alt: 'Pracovisko obdĺžnikov s panelom nastavenia vľavo a objednávkou vpravo.',
      caption: 'Pracovisko obdĺžnikov: nastavenie vľavo, objednávka a jej kontroly vpravo.',
    },
    {
      id: 'first-order',
      title: '2. Prvý výpočet',
      paragraphs: ['Pri prvom spustení sa načíta vzorová objednávka. Je to dobrý spôsob, ako si pozrieť celý výpočet skôr, než zadáte vlastné údaje.'],
      steps: [
        'V hornej lište vyberte Rozmiestňovanie a Obdĺžniky.',
        'Ponechajte vzorovú objednávku alebo v paneli Projekt zvoľte Nový prázdny projekt a zadajte tabule a diely v editore datasetu.',
        'Skontrolujte, že Prehľad datasetu hlási „Pripravené na rozmiestnenie“. Inak riadok pod ním uvádza, čo chýba.',
        'Vyberte profil vyhľadávania a podľa potreby časový limit v sekundách.',
        'Zvoľte Spustiť optimalizáciu. Projekt sa najprv uloží, potom sa výpočet spustí a zobrazí sa jeho priebeh.',
        'Po dokončení výpočtu karta Výsledky ukáže metriky a výkres každej tabule.',
      ],
    },
    {
      id: 'projects',
      title: '3. Správa uložených projektov',
      paragraphs: [
        'Panel Projekt pomenúva aktuálny projekt a ukladá ho. Riadok pod tlačidlami hovorí, či je projekt uložený, má neuložené zmeny, alebo je neuloženým konceptom.',
        'Spravovať projekty otvorí knižnicu uložených projektov pracoviska.',
      ],
      steps: [
        'Zvoľte Spravovať projekty.',
        'Hľadajte podľa časti názvu alebo identifikátora a triedte podľa poslednej zmeny alebo názvu.',
        'Projekt otvorte, archivujte, obnovte z archívu alebo natrvalo odstráňte.',
      ],
      bullets: [
        'Knižnica zobrazuje 25 projektov na stranu.',
        'Odstránením projektu sa odstránia aj jeho výsledky výpočtov; zvyšky v sklade zostávajú.',
        'Projekt s nedokončeným výpočtom alebo rezervovanými zvyškami nemožno odstrániť.',
        'Názov projektu má 1 až 120 tlačiteľných znakov; pri prázdnom názve sa ako názov uloží identifikátor.',
      ],
      figure: 'projects',
      alt: 'Správca projektov so zoznamom uložených projektov.',
      caption: 'Správca projektov vypisuje, hľadá, archivuje a odstraňuje uložené projekty.',
    },
    {
      id: 'editing',
      title: '4. Úpravy objednávok, zmena jednotiek a obnova konceptov',
      paragraphs: [
        'Späť a Znova prechádzajú zmenami aktuálnej objednávky. Úpravy urobené rýchlo za sebou sa rátajú ako jeden krok.',
        'Pri zmene jednotky sa aplikácia opýta, ako naložiť s číslami. Presný prevod zachová fyzické rozmery a zmení čísla; nová interpretácia zachová čísla a zmení ich význam. Prevod, ktorý nemôže byť presný, sa odmietne.',
        'Neuložená objednávka sa chvíľu po každej zmene zapíše do konceptu. Keď pracovisko znova otvoríte, ponúkne každý čakajúci koncept s jeho názvom a časom; obnovte ho a pokračujte s ním, alebo ho zahoďte. O každej ponuke sa rozhoduje zvlášť.',
        'Kým jeden koncept čaká na vaše rozhodnutie, nové úpravy sa uchovávajú ako druhý koncept vedľa neho, takže pri ďalšom spustení sa ponúknu oba. Kým čakajú dva koncepty, nové úpravy sa uchovať nedajú: pracovisko tam, kde upravujete, zobrazí „Obnovte alebo zahoďte čakajúcu obnovu, aby sa tieto úpravy uchovali“ a zatvorenie okna upozorní, že sa tieto úpravy neuchovajú. Keď jeden z čakajúcich konceptov obnovíte alebo zahodíte, úpravy sa znova uchovávajú.',
        'Každé číselné pole ponechá, čo doň napíšete. Keď je pole prázdne, obsahuje desatinné číslo tam, kde objednávka počíta v celých jednotkách, záporné číslo alebo číslo väčšie, než objednávka dokáže uchovať, prehľad pomenuje dielec, tabuľu materiálu alebo kontajner aj pole a nič sa neuloží ani nespustí, kým ho neopravíte.',
        'Desatinné číslo napíšte s čiarkou alebo s bodkou, v oboch jazykoch: 2,5 aj 2.5 je to isté číslo. Tisíce neoddeľujte: 1 250,5 ani 1,250.5 sa ako číslo neprečíta a pole zostane pomenované, kým nenapíšete 1250,5. Bodka pred presne tromi číslicami, napríklad 1.250, môže oddeľovať tisíce, preto ju slovenská stránka neháda: pole sa pomenuje aj s tým, ako číslo napísať (1250 bez oddeľovača alebo 1,25); na anglickej stránke platí to isté pre čiarku pred tromi číslicami (1,250) a 1.250 je 1.25. Ceny majú šesť desatinných miest a hmotnosti v kilogramoch tri, zaokrúhlené na najbližšie, polovica nahor (8,0005 kg sa uchová ako 8,001 kg, čo pole ukáže, keď ho opustíte); dĺžky, množstvá a počty sú celé čísla, takže 2,5 sa tam odmietne rovnako ako 2.5.',
        'V pracovisku polygónov sa upravený JSON projektu prejaví až po jeho použití.',
      ],
    },
    {
      id: 'rectangles',
      title: '5. Obdĺžnikové rozmiestňovanie',
      paragraphs: [
        'Editor datasetu má štyri časti: Všeobecné (identifikátor projektu, jednotka a šírka rezu), Tabule (rozmery, množstvá, cena, okraje a smer vlákien), Diely (zoznam dielov) a Stroj (pravidlá rezania, rýchlosť rezu a čas prepichu).',
        'Brivane Refined pracuje s objednávkami s jedným typom tabule. Objednávka s viacerými typmi tabúľ sa automaticky počíta TreePackerom.',
      ],
      bullets: [
        'Množstvo tabúľ 0 znamená neobmedzenú zásobu.',
        'Opätovne použiteľné zvyšky sa ukladajú v sklade materiálu; označený zvyšok sa počíta ako ďalší typ tabule.',
        'Profily štandardný a silný hľadajú aj veľké použiteľné zvyšky; rýchly hľadá najmenšiu spotrebu materiálu.',
        'Len gilotínové rezy odmietnu rozmiestnenia, ktoré nemožno narezať úplnou postupnosťou priamych rezov.',
      ],
    },
    {
      id: 'polygons',
      title: '6. Rozmiestňovanie polygónov a import tvarov',
      paragraphs: [
        'Rozmiestňovanie polygónov umiestňuje jednoduché obrysy bez dier a bez samopretínania, otáčané len po štvrťotáčkach (0°, 90°, 180°, 270°). Pracovisko otvoríte voľbou Polygóny v hornej lište; svoju objednávku a výpočet si ponechá aj počas práce s obdĺžnikmi.',
        'Tvary sa importujú z prvkov polygon v SVG a z uzavretých polyčiar DXF, zo súborov do 8 MB. Otvorte Importovať tvary, načítajte alebo vložte dokument a potvrďte presnú mierku súradníc: čitateľ a menovateľ mierky menia súradnice dokumentu na celé čísla v jednotke objednávky a súradnica, ktorá sa nezobrazí presne, sa odmietne. Skontrolovať geometriu vypíše každý obrys s počtom vrcholov a upozornení; pridajú sa len obrysy, ktoré necháte zaškrtnuté, každý ako dielec s množstvom 1 a so všetkými štyrmi štvrťotáčkami. Záznam importu s mierkou a upozorneniami zostáva pri projekte.',
        'Karta každého dielca ukazuje obrys, jeho rozmery a počet vrcholov; tu zmeníte označenie, množstvo a povolené natočenia. JSON projektu ukazuje celú objednávku ako text; úpravy sa prejavia, keď ich použijete, a Uložiť uloží text tak, ako je napísaný. Nastavenia materiálu obsahujú rozmery, množstvá a okraje tabúľ.',
        'Rozostupy určujú šírku rezu, vzdialenosť medzi dielmi a vzdialenosť od okrajov tabule, v celých jednotkách. Pravidlá rezania z pracoviska obdĺžnikov, priame rezy cez celú tabuľu a spoločné línie rezu, pri polygónoch neplatia.',
        'Súradnice polygónovej objednávky majú os x smerom doprava a os y smerom nadol, ako vo výkrese SVG: zobrazenie tabule aj exportované SVG kreslia každý dielec v súradniciach, v ktorých bol zadaný, takže obrys prevzatý z výkresu DXF, ktorého os y smeruje nahor, sa zobrazí zrkadlovo prevrátený zhora nadol. Výsledok ukazuje najväčší zvyšok ako v pracovisku obdĺžnikov; kliknutím na dielec uvidíte jeho typ, natočenie a posun.',
      ],
      figure: 'polygons',
      alt: 'Pracovisko polygónov s importom tvarov, JSON projektu a nastaveniami materiálu nad kartami obrysov vzorovej objednávky.',
      caption: 'Importujte, skontrolujte a upravte obrysy polygónov pred výpočtom.',
    },
    {
      id: 'packing',
      title: '7. Príprava krabíc a kontajnerov',
      paragraphs: [
        'V hornej lište zvoľte Packing a otvorí sa pracovisko krabíc. Jeho karta Objednávka má dve tabuľky: Kontajnery (dostupný priestor) a Krabice (položky na uloženie). Každá dĺžka je celé číslo milimetrov od 1 do 20000; kontajner aj krabicu opisuje dĺžka X, šírka Y a výška Z, pričom Z smeruje nahor od podlahy kontajnera.',
        'Typ kontajnera má ID, tri rozmery, počet dostupných kusov, cenu každého použitého kusu v nákladových jednotkách (dve desatinné miesta) a nosnosť v kilogramoch (tri desatinné miesta; nosnosť 0 pripustí len krabice s nulovou hmotnosťou, preto zadajte skutočnú nosnosť každého kontajnera). Typ krabice má ID a označenie, tri rozmery, množstvo, hmotnosť jednej krabice v kilogramoch a povolené orientácie.',
        'Šesť kódov orientácie určuje, ktorý vlastný rozmer krabice sa stane umiestneným X, Y a Z: XYZ ponechá krabicu tak, ako bola zadaná, YXZ ju otočí na podlahe a ZYX, YZX, XZY a ZXY ju položia na bok. Ak má krabica zostať vzpriamená, ponechajte len XYZ a YXZ. Typ krabice musí povoliť aspoň jednu orientáciu.',
        'Vstupná stena v karte Obmedzenia je bočná stena, z ktorej sa kontajner nakladá: +X, −X, +Y alebo −Y. Hľadanie ukladá smerom k protiľahlej stene a po vyriešení nákladov a počtu kontajnerov ponecháva čo najväčší voľný priestor pri vstupe. Projekty uložené pred zavedením vstupov sa zobrazia s +X a s ním sa aj uložia.',
        'Objednávka obsahuje 1 až 128 typov krabíc a 1 až 16 typov kontajnerov. Prehľad údajov počíta typy krabíc, kusy krabíc a typy kontajnerov, ukazuje vstup a pomenuje prvý problém objednávky; kým problém trvá, riešiču sa nič neodošle. Spustenie výpočtu projekt najprv uloží.',
      ],
      figure: 'packing',
      alt: 'Pracovisko balenia s tabuľkami kontajnerov a krabíc vzorovej objednávky.',
      caption: 'Pracovisko balenia: kontajnery, krabice a ich orientácie, nad nimi kontroly objednávky.',
    },
    {
      id: 'support',
      title: '8. Pravidlá podopretia a ich hranice',
      paragraphs: [
        'Pravidlo podopretia základne v karte Obmedzenia určuje, kedy sa krabica, ktorá nestojí na podlahe, považuje za podopretú. Celá základňa, pravidlo nových projektov, vyžaduje, aby celá spodná plocha ležala na vrchoch krabíc priamo pod ňou; podporu si môže deliť viac krabíc, no medzera čo i len jeden milimeter nechá túto časť nepodopretú.',
        'Čiastočná základňa prijme krabicu, ak aspoň zvolený podiel jej základne leží na krabiciach pod ňou (50 až 100 %, pri prvom výbere 80 %) a stred jej základne leží striktne vnútri podporného polygónu, konvexného obrysu všetkých podporných plôch. Stred presne na tomto obryse sa nepočíta. Bez pravidla podopretia sa kontroluje len to, že krabice zostanú v kontajneri a neprekrývajú sa.',
        'Na karte Výsledky vyberte krabicu v poli Preskúmať krabicu alebo na ňu kliknite v 3D prehliadači. Riadok pod výkresom uvedie jej počiatok a orientáciu a pri pravidle podopretia aj podopretý podiel, či stojí na podlahe alebo kde leží jej stred a či spĺňa vybrané pravidlo. Výber Vrstvy ukazuje krabice po zvolenú úroveň, takže je vidieť aj podopretie vnútornej krabice.',
        'Oba algoritmy sa po hľadaní kontrolujú rovnakým pravidlom. Brivane Refined vytvára len podopreté usporiadania. TreePacker počas hľadania podopretie nevynucuje; rozloženie z TreePackera, ktoré kontrolou neprejde, sa zobrazí len na kontrolu, označené „Natívna kontrola · overenie zlyhalo“, a nedá sa exportovať ako plán balenia.',
      ],
      warning: 'Podopretie je len geometrická kontrola: predpokladá rovnomerne zaťažené krabice a nekontroluje pevnosť obalov, zaťaženie od krabíc nad nimi, zaťaženie náprav ani poradie vykládky. Overené balenie nie je osvedčením bezpečnosti prepravy.',
      figure: 'support',
      alt: '3D prehliadač balenia s preskúmanou krabicou a jej podopretím.',
      caption: 'Inšpektor krabíc uvádza podopretý podiel krabice a či spĺňa platné pravidlo.',
    },
    {
      id: 'algorithms',
      title: '9. Algoritmy, profily a časové limity',
      paragraphs: [
        'Brivane Refined je vlastné vyhľadávanie systému; TreePacker je stromové vyhľadávanie, ktoré beží ako samostatný program. Profil (Rýchly, Štandardný, Silný) určuje úsilie vyhľadávania, nie skrytý časový limit.',
        'Časový limit 0 použije vlastný rozpočet profilu; kladná hodnota obmedzí celé riešenie. Zastavenie ponechá doteraz najlepší platný výsledok.',
        'Časový limit, ktorý neobsahuje číslo, alebo číslo väčšie ako 0 a menšie ako jedna sekunda, sa pod poľom odmietne a výpočet sa nespustí, pretože by inak bežal bez časového limitu. Seed musí byť celé číslo od 0; prázdny seed je 0.',
      ],
      bullets: [
        '„Primárne optimum“ znamená, že cena materiálu a počet tabúľ sú dokázateľne najmenšie.',
        '„Najlepšie známe“ znamená najlepšie nájdené rozmiestnenie bez dôkazu.',
        'Rovnaká objednávka, profil a semienko dajú rovnaké rozmiestnenie.',
        'Zastavenie výpočtu ponechá doteraz najlepšie platné rozmiestnenie.',
      ],
    },
    {
      id: 'factory',
      title: '10. Vzorky z Random Factory',
      paragraphs: [
        'Random Factory vytvorí vzorovú objednávku na vyskúšanie: predvoľby pre obdĺžniky a polygóny a scenáre balenia s počtom krabíc.',
        'Rovnaké semienko dá vždy rovnakú objednávku. Vytvorená objednávka je neuložený koncept, ktorý môžete upraviť pred uložením alebo spustením.',
      ],
      figure: 'factory',
      alt: 'Dialóg Random Factory s predvoľbami a semienkom.',
      caption: 'Random Factory: vyberte predvoľbu, semienko zopakuje tú istú objednávku.',
    },
    {
      id: 'results',
      title: '11. Hodnotenie a kontrola výsledkov',
      paragraphs: [
        'Najprv sa pozrite na platnosť a úplnosť: platné rozmiestnenie prešlo nezávislou kontrolou a čiastočné nechalo diely neumiestnené. Potom porovnajte nákladové jednotky a počet tabúľ alebo kontajnerov.',
        'Najväčší súvislý zvyšok je na svojej tabuli zvýraznený. Pri balení sa ukazuje voľné miesto pri vstupe.',
        'Pri viacerých tabuliach použite navigátor tabúľ; výberom dielu uvidíte jeho polohu, rozmer a otočenie. Súhrn behu nad výsledkami uvádza algoritmus, profil, časový limit a dôvod zastavenia.',
      ],
    },
    {
      id: 'history',
      title: '12. História výpočtov a priebeh',
      paragraphs: [
        'Každý výpočet si uchováva kópiu svojho vstupu, takže výsledok možno znova otvoriť aj po zmene objednávky. Naposledy sledovaný výpočet sa znova otvorí pri spustení rozhrania.',
        'História ukazuje časový limit („Bez časového limitu“ pre 0, „Nezaznamenané“ pri starých behoch) a dôvod zastavenia každého výpočtu.',
      ],
      steps: [
        'V ľavom paneli zvoľte História výpočtov.',
        'Zobrazte tento projekt alebo všetky projekty.',
        'Otvorte dokončený výsledok, sledujte bežiaci výpočet, exportujte výsledok ako JSON alebo výpočet zastavte.',
      ],
      figure: 'history',
      alt: 'História výpočtov s jedným dokončeným výpočtom.',
      caption: 'História výpočtov znova otvára, exportuje a zastavuje výpočty.',
    },
    {
      id: 'files',
      title: '13. Ukladanie, import a export',
      paragraphs: [
        'Importovať projekt a Exportovať projekt čítajú a zapisujú súbory JSON projektu do veľkosti 2 MiB. Importovaný projekt sa stane neuloženým konceptom.',
        'Výsledky sa exportujú ako JSON; každú tabuľu výsledku obdĺžnikov alebo polygónov možno uložiť ako výkres SVG.',
        'Import tvarov (SVG, DXF) pridáva obrysy do projektu polygónov; import projektu nahradí celú objednávku.',
      ],
    },
    {
      id: 'troubleshooting',
      title: '14. Riešenie problémov a obmedzenia',
      paragraphs: ['Balenie kontroluje len geometriu a podopretie; nekontroluje pevnosť obalov, poradie vykládky ani bezpečnosť prepravy.'],
      bullets: [
        'Riešič je offline: rozhranie sa samo pokúša znova a oznámi, keď je služba späť.',
        'Priebeh akoby stál: vyhľadávanie môže pracovať na ťažkom kroku; zastavenie ponechá najlepšie rozmiestnenie.',
        'Nič sa neumiestnilo: porovnajte rozmery dielov s rozmermi tabúľ, okrajmi a šírkou rezu.',
        'Podopretie zlyhalo: povoľte viac orientácií alebo znížte podiel čiastočnej podstavy.',
        'Na balenie nestačí pamäť: hlásenie uvádza odhad a povolený objem.',
        'Import bol odmietnutý: súbor je príliš veľký alebo obrys nie je jednoduchý polygón.',
        'Projekt nemožno odstrániť: najprv zastavte jeho výpočty alebo uvoľnite rezervované zvyšky.',
        'Prevod jednotky bol odmietnutý: niektorá hodnota by sa nepreviedla presne; použite novú interpretáciu alebo hodnotu upravte.',
        'Po opätovnom načítaní sa ponúka koncept: obnovte ho a pokračujte, alebo ho zahoďte. Kým čakajú dve ponuky, rozhodnite o jednej skôr, než začnete upravovať, inak sa úpravy neuchovajú.',
        'Starému výsledku chýbajú údaje o zvyškoch: spustite výpočet znova.',
      ],
    },
    {
      id: 'keyboard',
      title: '15. Ovládanie klávesnicou a offline príručka',
      paragraphs: [
        'Každý ovládací prvok je dostupný klávesmi Tab a Shift+Tab; Enter alebo medzerník vyberie diel vo výkrese a Escape zatvorí dialógy aj túto príručku.',
        'Príručka sa otvára odkazom Príručka na karte Systém. Offline kópia tých istých stránok sa otvorí v akomkoľvek prehliadači; jazyk prepnete odkazmi EN a SK a vytlačíte ju tlačidlom Vytlačiť príručku.',
      ],
    },
  ],
};

export const manual_content: Readonly<Record<ManualLanguage, ManualDocument>> = { en, sk };

// The figures of the manual, in the order of the image list.
export const manual_figure_order: ReadonlyArray<string> = ['workspace', 'projects', 'history', 'polygons', 'packing', 'support', 'factory'];

export function manual_figures(document: ManualDocument): string[] {
  const used = new Set(document.sections.map((s) => s.figure).filter((f): f is string => f !== undefined));
  return manual_figure_order.filter((f) => used.has(f));
}

export function manual_asset_path(language: ManualLanguage, figure: string): string {
  return `/manual/assets/${language}-${figure}`;
}

export function open_manual(): void {
  window.dispatchEvent(new Event('brivane:open-manual'));
}

// A section matches when the query (trimmed, lower-cased by the language's rules) is empty or
// occurs in its title, paragraphs, steps and bullets; warnings, captions and alt texts are not searched.
export function manual_sections_matching(document: ManualDocument, query: string, language: ManualLanguage): ManualSection[] {
  const needle = query.trim().toLocaleLowerCase(language);
  if (needle === '') return document.sections;
  return document.sections.filter((section) =>
    [section.title, ...(section.paragraphs ?? []), ...(section.steps ?? []), ...(section.bullets ?? [])].join(' ').toLocaleLowerCase(language).includes(needle),
  );
}
